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

Waiters get a lock in the order they asked for it: a run that releases a lock and asks for it
again at once lines up behind those already waiting instead of taking it back in between their
tries. The line lives in the lock file itself, as record locks of each waiter's open file
description (``fcntl`` OFD locks, which do not meet ``flock`` locks) on byte ranges:

- byte 0, the door: held while a waiter draws its ticket or moves the start of the line;
- byte 1: held by the holder of the lock while it holds it;
- byte 2 + ticket: held by a waiter while it waits.

The file's first 8 bytes hold the number of the next ticket, the next 8 the start of the line:
tickets below it no longer count, and the only data written is these two numbers, each under the
door. A ticket's byte must lie within the offsets a record lock can name (below 2**63): a number
beyond that marks a damaged file, and the next waiter to draw a ticket starts the line afresh at 0
under the door. A waiter tries the ``flock`` only once no ticket from the start of the line up to its own
is still held. Its record locks go with its file descriptor, which the manager closes when it
gives up and the system when the process dies, so such a waiter leaves the line at once.

A waiter that is stopped (Ctrl-Z) never takes its turn. When the lock has stayed free for
``STALLED_TURN`` seconds while the first ticket of the line is held, a waiter behind it moves the
start of the line past that ticket: one decision, kept in the file, that every waiter then
follows, so the others keep the order they asked in and each stopped waiter costs the line one
such delay, once. A passed waiter that runs again finds its ticket below the start of the line
and draws a new one, at the end of the line. Without OFD locks (outside Linux) waiters simply
retry.
"""

from __future__ import annotations

import errno
import hashlib
import logging
import os
import re
import stat
import struct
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
POLL_INTERVAL = 0.02
STALLED_TURN = 1.0
_MAX_NAME_LENGTH = 100
_PREFIX_LENGTH = 40
_UNSAFE = re.compile(r"[^a-z0-9_-]")
_SAFE_NAME = re.compile(rf"[a-z0-9_-]{{1,{_MAX_NAME_LENGTH}}}")

# Byte ranges of the waiting line (see the module's description) and the layout of struct flock
# on 64-bit Linux, the only place the line is kept.
_DOOR, _HOLDER, _LINE = 0, 1, 2
_DOOR_RETRY = 0.001
_FLOCK = "hhqqi0q"
# Tickets beyond this have no byte a record lock can name (struct flock's l_start is signed).
_LAST_TICKET = (1 << 63) - 1 - _LINE
_QUEUED = fcntl is not None and hasattr(fcntl, "F_OFD_SETLK") and struct.calcsize("P") == 8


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


def _record_lock(fd: int, command: int, kind: int, start: int, length: int) -> tuple[int, ...]:
    """One OFD record-lock call on [start, start + length); the struct flock the system answers."""
    arg = struct.pack(_FLOCK, kind, os.SEEK_SET, start, length, 0)
    return struct.unpack(_FLOCK, fcntl.fcntl(fd, command, arg))


def _take_range(fd: int, start: int, length: int = 1) -> bool:
    try:
        _record_lock(fd, fcntl.F_OFD_SETLK, fcntl.F_WRLCK, start, length)
    except OSError as exc:
        if exc.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise
    return True


def _drop_range(fd: int, start: int, length: int = 1) -> None:
    _record_lock(fd, fcntl.F_OFD_SETLK, fcntl.F_UNLCK, start, length)


def _held_at(fd: int, start: int, length: int) -> int | None:
    """Where a record lock of another open file description lies in [start, start + length), if any.

    The system names one such lock, not necessarily the first."""
    if length <= 0:
        return None
    kind, _, held, _, _ = _record_lock(fd, fcntl.F_OFD_GETLK, fcntl.F_WRLCK, start, length)
    return None if kind == fcntl.F_UNLCK else max(held, start)


def _range_held(fd: int, start: int, length: int) -> bool:
    """Whether another open file description holds a record lock in [start, start + length)."""
    return _held_at(fd, start, length) is not None


def _first_held_ticket(fd: int, start: int, stop: int) -> int | None:
    """The smallest ticket in [start, stop) that another waiter holds, or None."""
    first = None
    while (held := _held_at(fd, _LINE + start, stop - start)) is not None:
        first = stop = held - _LINE  # look again below the one the system named
    return first


def _line_start(fd: int) -> int:
    return int.from_bytes(os.pread(fd, 8, 8), "little")


def _draw_ticket(fd: int, deadline: float) -> int | None:
    """Joins the end of the line of the lock file: the waiter's ticket, or None when the door
    stayed shut."""
    while not _take_range(fd, _DOOR):
        if time.monotonic() >= deadline:
            return None
        time.sleep(_DOOR_RETRY)
    try:
        ticket = max(int.from_bytes(os.pread(fd, 8, 0), "little"), _line_start(fd))
        while ticket > _LAST_TICKET or not _take_range(fd, _LINE + ticket):
            if ticket > _LAST_TICKET:  # a damaged file: the line starts afresh
                ticket = 0
                os.pwrite(fd, bytes(16), 0)
            else:  # only if the count went back: skip taken ones
                ticket += 1
        os.pwrite(fd, (ticket + 1).to_bytes(8, "little"), 0)
    finally:
        _drop_range(fd, _DOOR)
    return ticket


def _pass_stalled(fd: int, ticket: int) -> bool:
    """Starts the line after ticket, the first of the line, which left the free lock untaken;
    False when the door was shut, so that the waiter tries again at its next look."""
    if not _take_range(fd, _DOOR):
        return False
    try:
        if _line_start(fd) <= ticket:  # another waiter may have passed it already
            os.pwrite(fd, (ticket + 1).to_bytes(8, "little"), 8)
    finally:
        _drop_range(fd, _DOOR)
    return True


def _wait_for_lock(fd: int, deadline: float) -> bool:
    """Takes the flock of fd in its turn, by deadline; the caller closes fd when this fails."""
    ticket = _draw_ticket(fd, deadline) if _QUEUED else None
    if _QUEUED and ticket is None:
        return False
    stalled, free_since = None, 0.0
    while True:
        ahead = None
        if ticket is not None:
            start = _line_start(fd)
            if ticket < start:  # passed while stopped: to the end of the line, then drop the old place
                old, ticket = ticket, _draw_ticket(fd, deadline)
                _drop_range(fd, _LINE + old)
                if ticket is None:
                    return False
                start = _line_start(fd)  # the draw may have started the line afresh
            ahead = _first_held_ticket(fd, start, ticket)
        if ahead is not None and _range_held(fd, _HOLDER, 1):
            stalled = None
        elif ahead is not None:
            # The lock is free yet the first of the line does not take it: it may be stopped.
            now = time.monotonic()
            if ahead != stalled:
                stalled, free_since = ahead, now
            elif now - free_since >= STALLED_TURN and _pass_stalled(fd, ahead):
                stalled = None  # the next look finds the new first of the line
        if ahead is None and _try_lock(fd):
            if ticket is not None:
                _take_range(fd, _HOLDER)
                _drop_range(fd, _LINE + ticket)
            return True
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        time.sleep(min(POLL_INTERVAL, remaining))


def _unlock(fd: int) -> None:
    try:
        if _QUEUED:
            _drop_range(fd, _HOLDER)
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
        taken = False
        try:
            taken = _wait_for_lock(fd, time.monotonic() + timeout)
        finally:
            if not taken:
                os.close(fd)
        if not taken:
            self.logger.warning("Lock de recurso '%s' no disponible tras %ss", name, timeout)
            return False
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
