"""Core of a behaviour-driven web-test framework for behave and Playwright."""

__version__ = "0.1.0"
