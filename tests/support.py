"""Helpers for tests (importable as `support`; tests/ is on the test path)."""

from __future__ import annotations

import http.server
import os
import sys
import threading
from pathlib import Path


def run_python(code: str, cwd: Path | None = None, env: dict | None = None, timeout: float = 120):
    """Runs code in a fresh interpreter of this environment; returns the CompletedProcess."""
    import subprocess

    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", code], cwd=cwd, env=full_env, capture_output=True, text=True, timeout=timeout
    )


def turns(log: str) -> list[str]:
    """The holders of an exclusive section in the order they held it, read from a log of
    "enter <who>" and "exit <who>" lines; AssertionError when two holders overlapped."""
    words = log.split()
    events = list(zip(words[0::2], words[1::2], strict=True))
    for (enter, who), (leave, who_left) in zip(events[0::2], events[1::2], strict=True):
        assert (enter, leave, who) == ("enter", "exit", who_left), events
    return [who for _, who in events[0::2]]


# --- settings files ---------------------------------------------------------------------------------


def expanding_env_text(first_line: str, doublings: int = 12) -> str:
    """A .env text of a few hundred bytes: first_line, then V0 of 47 characters and lines that
    each refer twice to the one before, so that python-dotenv's expansion builds values of
    47 * (2 ** (doublings + 1) - 1) characters (about 385 KB with 12: past a 64 KiB cap, yet
    harmless should a fault load it)."""
    lines = [first_line, "V0=" + "x" * 47]
    lines += [f"V{i}=${{V{i - 1}}}${{V{i - 1}}}" for i in range(1, doublings + 1)]
    return "\n".join(lines) + "\n"


def make_socket(path: Path) -> None:
    """A Unix socket's entry at path (bound, then closed: the entry stays). Bound by its name from
    its own folder, as a socket's whole path may hold only 107 bytes."""
    import contextlib
    import socket

    with contextlib.chdir(path.parent), socket.socket(socket.AF_UNIX) as sock:
        sock.bind(path.name)


# --- small HTTP servers on 127.0.0.1 --------------------------------------------------------------


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that logs nothing and answers with one call."""

    def reply(self, status: int, body: bytes, content_type: str | None = None) -> None:
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LocalServer:
    """A threading HTTP server on a free port of 127.0.0.1, served from a daemon thread; `base` is
    its address."""

    def __init__(self, handler: type[http.server.BaseHTTPRequestHandler], poll_interval: float = 0.5):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, args=(poll_interval,), daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def load_stand_in_model():
    """The demo's stand-in AI model module (examples/demo/features/stand_in_model.py)."""
    import importlib.util

    path = Path(__file__).resolve().parents[1] / "examples" / "demo" / "features" / "stand_in_model.py"
    spec = importlib.util.spec_from_file_location("stand_in_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def silent_resolver(host: str, on_wait: str) -> str:
    """Python source that gives `host` the resolver of a machine whose DNS server does not answer:
    getaddrinfo does not return for it (for two minutes), and, as glibc's, not on a signal either
    (SIGINT stays blocked in the thread that waits). `on_wait`, one statement, runs as the wait
    begins. Other names resolve as usual."""
    return f"""
import signal
import socket
import threading

_real_getaddrinfo = socket.getaddrinfo


def _never(host, *args, **kwargs):
    if host != {host!r}:
        return _real_getaddrinfo(host, *args, **kwargs)
    signal.pthread_sigmask(signal.SIG_BLOCK, {{signal.SIGINT}})
    {on_wait}
    threading.Event().wait(120)
    raise socket.gaierror(socket.EAI_AGAIN, "Temporary failure in name resolution")


socket.getaddrinfo = _never
"""


# --- the sdist ----------------------------------------------------------------------------------


def sdist_files(sdist: Path) -> set[str]:
    """The files of an sdist, as paths inside the project (without the sdist's top folder and
    the PKG-INFO that the build backend writes)."""
    import tarfile

    with tarfile.open(sdist) as tar:
        names = {m.name.split("/", 1)[1] for m in tar.getmembers() if not m.isdir() and "/" in m.name}
    return names - {"PKG-INFO"}


def tracked_files(repo: Path) -> set[str]:
    """The files git tracks in a checkout, as its working copy has them (deleted ones left out)."""
    import subprocess

    def listed(*options: str) -> set[str]:
        out = subprocess.run(
            ["git", "-C", str(repo), "ls-files", "-z", *options],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        ).stdout
        return set(filter(None, out.split("\0")))

    return listed() - listed("--deleted")


# --- processes, read from /proc -------------------------------------------------------------------


def _stat(pid: int | str) -> tuple[str, int] | None:
    """(state, parent pid) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()  # the name in parentheses may hold spaces
    except OSError:
        return None
    return fields[0], int(fields[1])


def alive(pid: int) -> bool:
    """The process exists and is neither a zombie nor dead."""
    stat = _stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


def parent(pid: int) -> int | None:
    """The parent pid of a process, or None when it is gone."""
    stat = _stat(pid)
    return None if stat is None else stat[1]


def program(pid: int) -> str:
    """The first word of a process's command line; "" when it is gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def _live_parents() -> dict[int, int]:
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(entry)
            if stat is not None and stat[0] not in ("Z", "X"):
                parents[int(entry)] = stat[1]
    return parents


def children(pid: int) -> list[int]:
    """Live processes whose parent is pid."""
    return sorted(child for child, parent_pid in _live_parents().items() if parent_pid == pid)


def descendants(root: int) -> list[int]:
    """Live processes below root, at any depth, nearest first."""
    parents = _live_parents()
    found, frontier = [], {root}
    while frontier:
        frontier = {pid for pid, parent_pid in parents.items() if parent_pid in frontier}
        found.extend(sorted(frontier))
    return found


def pids_with_env(name: str, value: str) -> list[int]:
    """Live processes whose environment holds name=value, orphans included."""
    needle = f"{name}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or not alive(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def rss_kb(pid: int | str = "self") -> int:
    """Resident memory of a process in kB (VmRSS); 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
