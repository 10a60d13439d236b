"""Core of a behaviour-driven web-test framework for behave and Playwright."""

__version__ = "0.1.0"

# Set by the hooks' Ctrl-C handler when it receives an interrupt, cleared when a run starts: from
# then on the framework makes no browser call.
_interrupted = False
