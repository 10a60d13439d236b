"""Context helpers of the package (stand-in).

The three set-up functions are called with the run context at every scenario start. In this
stand-in they add nothing to the context; they exist so that projects and the scenario set-up
can rely on them.
"""

from __future__ import annotations

from typing import Any


def setup_context_helpers(context: Any) -> None:
    """Adds the basic step helpers to the run context (none in this stand-in)."""


def add_bulk_operations(context: Any) -> None:
    """Adds the bulk-operation helpers to the run context (none in this stand-in)."""


def setup_advanced_helpers(context: Any) -> None:
    """Adds the advanced helpers to the run context (none in this stand-in)."""
