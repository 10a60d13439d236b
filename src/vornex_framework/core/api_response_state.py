"""State of the last API response of a scenario.

Steps that call an API keep the response as ``context.last_api_response``; each scenario starts
without one.
"""

from __future__ import annotations

from typing import Any


def clear_last_response(context: Any) -> None:
    """Forgets the last API response, so a scenario never sees the previous scenario's."""
    context.last_api_response = None
