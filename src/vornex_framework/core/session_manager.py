"""Session manager of the package: waits for the browser to let go of a profile directory.

Chromium marks a profile directory it uses with lock entries (``SingletonLock``,
``SingletonSocket`` and ``SingletonCookie``, symbolic links that may point nowhere, and
``lockfile``). After a persistent browser context is closed they disappear shortly; a new
context on the same profile must not start before that. The wait is bounded: a browser that
crashed leaves its entries behind, and the run must go on.
"""

from __future__ import annotations

import logging
import os
import time

logger = logging.getLogger(__name__)

PROFILE_LOCK_FILES = ("SingletonLock", "SingletonSocket", "SingletonCookie", "lockfile")


class SessionManager:
    """Operations on browser sessions bound to a profile directory."""

    # Longest wait for a profile's lock entries to go, and the pause between two looks, in seconds.
    PROFILE_RELEASE_TIMEOUT = 10.0
    POLL_INTERVAL = 0.1

    @classmethod
    def _held_lock_files(cls, profile_dir: str) -> list[str]:
        # lexists: the Singleton entries are symbolic links whose target need not exist.
        return [name for name in PROFILE_LOCK_FILES if os.path.lexists(os.path.join(profile_dir, name))]

    @classmethod
    def wait_for_profile_release(
        cls, profile_dir: str | os.PathLike[str], timeout: float | None = None
    ) -> bool:
        """True once no lock entry of the profile is left; False when they outlast the wait."""
        if not profile_dir:
            return True
        profile_dir = os.fspath(profile_dir)
        limit = cls.PROFILE_RELEASE_TIMEOUT if timeout is None else max(0.0, timeout)
        deadline = time.monotonic() + limit
        while True:
            held = cls._held_lock_files(profile_dir)
            if not held:
                return True
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                logger.debug("Perfil %s sigue bloqueado tras %ss: %s", profile_dir, limit, ", ".join(held))
                return False
            time.sleep(min(cls.POLL_INTERVAL, remaining))
