"""Named resource locks that scenarios declare with tags.

A scenario (or its feature) that needs exclusive use of a shared resource names it in a tag::

    @lock:billing_db
    @resource_lock:sandbox-user
    Scenario: ...

Both forms mean the same. Names are compared lower-cased; an empty name is ignored, every other
name takes a real lock. A name made only of ``a-z``, ``0-9``, ``_`` and ``-`` (at most 100
characters) is its own file name; any other name gets the file name ``<prefix>~<hash>``, a safe
prefix plus a short hash of the whole name, so a tag can never name a path outside the lock
directory and distinct names never share a lock (``~`` never occurs in a plain name).

Every lock is an exclusive ``flock`` on a file ``<file name>.lock`` in a lock directory of the
current user under the system's temporary directory, so it is shared by every test process of
that user on the machine and released by the system if a process dies. The lock directory is
created with mode 0700; one that already exists must be a real directory (not a symbolic link)
owned by the current user with no access for group or others, otherwise acquiring raises
`LockDirectoryError` naming it: a directory another user prepared could hold our locks or
swap them, so it is never used. Locks are taken in name
order, so two scenarios that need the same locks cannot wait for each other forever. Each lock
is waited for at most ``LOCK_TIMEOUT`` seconds (environment variable, default 30; a value that
is not a number is an error); when one cannot be had, the locks already taken are released.
"""

from __future__ import annotations

import hashlib
import logging
import os
import re
import stat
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
_PREFIX_LENGTH = 40
_UNSAFE = re.compile(r"[^a-z0-9_-]")
_SAFE_NAME = re.compile(rf"[a-z0-9_-]{{1,{_MAX_NAME_LENGTH}}}")


class LockDirectoryError(RuntimeError):
    """The lock directory exists but is not a private directory of the current user."""


def lock_name(name: str) -> str:
    """The form in which a lock name is compared: stripped and lower-cased ('' means no lock)."""
    return str(name).strip().lower()


def lock_file_name(name: str) -> str:
    """The file name (without '.lock') of a lock name; distinct names give distinct file names."""
    if _SAFE_NAME.fullmatch(name):
        return name
    prefix = _UNSAFE.sub("_", name)[:_PREFIX_LENGTH].strip("_") or "lock"
    digest = hashlib.sha256(name.encode("utf-8", "surrogatepass")).hexdigest()[:16]
    return f"{prefix}~{digest}"


def _scenario_tags(scenario: Any) -> Iterable[Any]:
    tags = getattr(scenario, "effective_tags", None)
    if not tags:
        tags = getattr(scenario, "tags", None) or []
    return tags


def extract_lock_names(scenario: Any) -> list[str]:
    """The lock names that the scenario's tags declare, lower-cased, sorted, without repeats."""
    names = set()
    for tag in _scenario_tags(scenario):
        text = str(tag).lower()
        for prefix in LOCK_TAG_PREFIXES:
            if text.startswith(prefix):
                name = lock_name(text[len(prefix) :])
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

    def _refuse(self, why: str) -> LockDirectoryError:
        return LockDirectoryError(f"No se puede usar el directorio de locks {self.lock_dir}: {why}")

    def _open_lock_dir(self) -> int:
        """The lock directory, opened without following a link and checked to be ours alone."""
        parent = os.path.dirname(os.path.abspath(self.lock_dir))
        os.makedirs(parent, exist_ok=True)
        try:
            os.mkdir(self.lock_dir, 0o700)
        except FileExistsError:
            pass
        flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
        try:
            fd = os.open(self.lock_dir, flags)
        except OSError as exc:
            if os.path.islink(self.lock_dir):
                raise self._refuse("es un enlace simbólico") from None
            if not os.path.isdir(self.lock_dir):
                raise self._refuse("no es un directorio") from None
            raise self._refuse(exc.strerror or str(exc)) from None
        info = os.fstat(fd)
        why = ""
        if info.st_uid != os.geteuid():
            why = f"pertenece a otro usuario (uid {info.st_uid})"
        elif info.st_mode & 0o077:
            why = f"permite acceso a grupo u otros (modo {stat.S_IMODE(info.st_mode):04o})"
        if why:
            os.close(fd)
            raise self._refuse(why)
        return fd

    def _open(self, name: str) -> int:
        file_name = lock_file_name(name) + ".lock"
        flags = os.O_RDWR | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
        if fcntl is None:  # Windows: the temporary directory is the user's own already
            os.makedirs(self.lock_dir, exist_ok=True)
            return os.open(os.path.join(self.lock_dir, file_name), flags, 0o600)
        dir_fd = self._open_lock_dir()
        try:
            return os.open(file_name, flags, 0o600, dir_fd=dir_fd)
        finally:
            os.close(dir_fd)

    def acquire(self, name: str, timeout: float) -> bool:
        """Takes one lock (a name as extract_lock_names gives it), waiting at most timeout seconds."""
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
