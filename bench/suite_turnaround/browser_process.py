"""The binary of the browser that this process's Playwright launched, read from /proc."""

from __future__ import annotations

import os


def browser_binary(root: int | None = None) -> str:
    """The executable of the first browser process (not one of its helpers) below root; "" when none."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
    below, frontier = [], {root or os.getpid()}
    while frontier:
        frontier = {pid for pid, up in parents.items() if up in frontier}
        below.extend(sorted(frontier))
    for pid in below:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if b"--remote-debugging-pipe" in argv and not any(a.startswith(b"--type=") for a in argv):
                return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
    return ""
