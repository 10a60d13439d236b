"""Named resource locks that scenarios declare with tags.

A scenario (or its feature) that needs exclusive use of a shared resource names it in a tag::

    @lock:billing_db
    @resource_lock:sandbox-user
    Scenario: ...

Both forms mean the same. Names are compared lower-cased, and are reduced to the characters
``a-z``, ``0-9``, ``_`` and ``-`` (every other character becomes ``_``, so a tag can never name
a path outside the lock directory); a name that ends up empty is ignored.

Every lock is an exclusive ``flock`` on a file ``<name>.lock`` in a lock directory of the
current user under the system's temporary directory, so it is shared by every test process of
that user on the machine and released by the system if a process dies. Locks are taken in name
order, so two scenarios that need the same locks cannot wait for each other forever. Each lock
is waited for at most ``LOCK_TIMEOUT`` seconds (environment variable, default 30; a value that
is not a number is an error); when one cannot be had, the locks already taken are released.
"""

from __future__ import annotations

import logging
import os
import re
import tempfile
import time
from collections.abc import Iterable
from typing import Any

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None  # type: ignore[assignment]
    import msvcrt

module_logger = logging.getLogger(__name__)

LOCK_TAG_PREFIXES = ("lock:", "resource_lock:")
DEFAULT_LOCK_TIMEOUT = 30.0
POLL_INTERVAL = 0.05
_MAX_NAME_LENGTH = 100
_UNSAFE = re.compile(r"[^a-z0-9_-]")


def sanitize_lock_name(name: str) -> str:
    """The file-name-safe form of a lock name ('' when nothing usable is left)."""
    return _UNSAFE.sub("_", str(name).strip().lower())[:_MAX_NAME_LENGTH].strip("_")


def _scenario_tags(scenario: Any) -> Iterable[Any]:
    tags = getattr(scenario, "effective_tags", None)
    if not tags:
        tags = getattr(scenario, "tags", None) or []
    return tags


def extract_lock_names(scenario: Any) -> list[str]:
    """The sanitised lock names that the scenario's tags declare, sorted, without repeats."""
    names = set()
    for tag in _scenario_tags(scenario):
        text = str(tag).lower()
        for prefix in LOCK_TAG_PREFIXES:
            if text.startswith(prefix):
                name = sanitize_lock_name(text[len(prefix) :])
                if name:
                    names.add(name)
    return sorted(names)


def default_lock_dir() -> str:
    uid = os.getuid() if hasattr(os, "getuid") else "user"
    return os.path.join(tempfile.gettempdir(), f"vornex-locks-{uid}")


def lock_timeout() -> float:
    """LOCK_TIMEOUT in seconds (default 30); a value that is not a number raises ValueError."""
    value = os.environ.get("LOCK_TIMEOUT")
    if value is None or value == "":
        return DEFAULT_LOCK_TIMEOUT
    return max(0.0, float(value))


def _try_lock(fd: int) -> bool:
    try:
        if fcntl is not None:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
    except OSError:
        return False
    return True


def _unlock(fd: int) -> None:
    try:
        if fcntl is not None:
            fcntl.flock(fd, fcntl.LOCK_UN)
        else:
            msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
    except OSError:
        pass
    finally:
        os.close(fd)


class ResourceLockManager:
    """The resource locks of one scenario: taken by acquire_for_scenario, freed by release_all."""

    def __init__(self, logger: Any = None, lock_dir: str | None = None) -> None:
        self.logger = logger if logger is not None else module_logger
        self.lock_dir = lock_dir or default_lock_dir()
        self._held: dict[str, int] = {}

    @property
    def held_locks(self) -> list[str]:
        return list(self._held)

    def _lock_path(self, name: str) -> str:
        return os.path.join(self.lock_dir, f"{name}.lock")

    def _open(self, name: str) -> int:
        os.makedirs(self.lock_dir, mode=0o700, exist_ok=True)
        flags = os.O_RDWR | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
        return os.open(self._lock_path(name), flags, 0o600)

    def acquire(self, name: str, timeout: float) -> bool:
        """Takes one lock (a sanitised name), waiting at most timeout seconds."""
        if name in self._held:
            return True
        fd = self._open(name)
        deadline = time.monotonic() + timeout
        while not _try_lock(fd):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                os.close(fd)
                self.logger.warning("Lock de recurso '%s' no disponible tras %ss", name, timeout)
                return False
            time.sleep(min(POLL_INTERVAL, remaining))
        self._held[name] = fd
        self.logger.debug("Lock de recurso adquirido: %s", name)
        return True

    def acquire_for_scenario(self, scenario: Any) -> bool:
        """True when every lock the scenario names was taken; otherwise none is kept."""
        timeout = lock_timeout()
        try:
            for name in extract_lock_names(scenario):
                if not self.acquire(name, timeout):
                    self.release_all()
                    return False
        except BaseException:
            self.release_all()
            raise
        return True

    def release_all(self) -> None:
        """Frees every lock this manager holds; safe to call at any time, also twice."""
        while self._held:
            name, fd = self._held.popitem()
            _unlock(fd)
            self.logger.debug("Lock de recurso liberado: %s", name)
