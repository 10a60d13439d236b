"""Gives Playwright a Chromium on machines where it cannot download its own.

Playwright looks for its browsers in its registry folder under the revisions that its driver's
browsers.json names. Debian's binaries are linked in under those names: the headless shell
(package chromium-headless-shell) for headless runs, the full chromium for headed runs, ffmpeg
for video. Without the headless shell, headless runs fall back to the full chromium, which
runs them about twice as slowly. A link that an earlier set-up made to another of Debian's
binaries is replaced; a registry that holds Playwright's own build is left untouched.
"""

import json
import os
import shutil
import sys
from pathlib import Path

import playwright

DEBIAN_CHROMIUM = Path("/usr/lib/chromium/chromium")
DEBIAN_HEADLESS_SHELL = Path("/usr/lib/chromium/chromium-headless-shell")
LAYOUT = {
    "chromium": Path("chrome-linux64") / "chrome",
    "chromium-headless-shell": Path("chrome-headless-shell-linux64") / "chrome-headless-shell",
    "ffmpeg": Path("ffmpeg-linux"),
}


def registry() -> Path:
    path = os.environ.get("PLAYWRIGHT_BROWSERS_PATH")
    if path and path != "0":
        return Path(path)
    return Path.home() / ".cache" / "ms-playwright"


def revisions() -> dict:
    manifest = Path(playwright.__file__).parent / "driver" / "package" / "browsers.json"
    data = json.loads(manifest.read_text())
    return {b["name"]: b["revision"] for b in data["browsers"]}


def sources() -> dict:
    shell = DEBIAN_HEADLESS_SHELL if DEBIAN_HEADLESS_SHELL.exists() else DEBIAN_CHROMIUM
    return {
        "chromium": DEBIAN_CHROMIUM,
        "chromium-headless-shell": shell,
        "ffmpeg": Path(shutil.which("ffmpeg") or "/usr/bin/ffmpeg"),
    }


def ours(target: Path) -> bool:
    """A link to one of Debian's binaries, as a set-up makes them (Playwright's own are files)."""
    if not target.is_symlink():
        return False
    return Path(os.readlink(target)) in (DEBIAN_CHROMIUM, DEBIAN_HEADLESS_SHELL)


def main() -> int:
    revs = revisions()
    root = registry()
    wanted = sources()
    linked = []
    for name, inner in LAYOUT.items():
        folder = root / f"{name.replace('-', '_')}-{revs[name]}"
        target = folder / inner
        source = wanted[name]
        if target.exists() and not (ours(target) and Path(os.readlink(target)) != source):
            continue
        if not source.exists():
            print(f"setup: no browser for Playwright: {target} is missing and {source} is not installed")
            return 0
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.is_symlink():
            target.unlink()
        target.symlink_to(source)
        # Playwright treats a folder without this marker as a half-finished download.
        (folder / "INSTALLATION_COMPLETE").touch()
        linked.append(f"{target.name} -> {source}")
    if linked:
        print(f"setup: linked Debian's binaries for Playwright in {root}: {', '.join(linked)}")
    shell = (
        root
        / f"chromium_headless_shell-{revs['chromium-headless-shell']}"
        / LAYOUT["chromium-headless-shell"]
    )
    if ours(shell) and Path(os.readlink(shell)) == DEBIAN_CHROMIUM:
        print(
            "setup: chromium-headless-shell is not installed: headless runs use the full chromium, "
            "about twice as slow (install it with apt-get and run the set-up again)"
        )
    elif linked and ours(shell):
        print(f"setup: headless runs use {DEBIAN_HEADLESS_SHELL}, headed runs {DEBIAN_CHROMIUM}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
