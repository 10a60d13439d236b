"""Salesforce front-door session service (stand-in).

No Salesforce login is made here: the service holds its settings, the run's connection cache
and the logger, and never has an active session (``has_active_session`` false,
``active_profile_slug`` None). ``close`` is safe to call at any time.
"""

from __future__ import annotations

import logging
from typing import Any

from .salesforce_config import SalesforceConfig


class SalesforceFrontdoorService:
    """A Salesforce session opened through the front-door URL, kept across features."""

    def __init__(
        self, config: SalesforceConfig, cache: dict | None = None, logger_instance: Any = None
    ) -> None:
        self.config = config
        self.cache = cache if cache is not None else {}
        self.logger = logger_instance if logger_instance is not None else logging.getLogger(__name__)
        self.has_active_session = False
        self.active_profile_slug: str | None = None

    def close(self) -> None:
        """Ends the session, if one is open."""
        if self.has_active_session:
            self.logger.debug("Sesión Salesforce cerrada: profile=%s", self.active_profile_slug)
        self.has_active_session = False
        self.active_profile_slug = None
