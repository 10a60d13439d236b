"""Gives Playwright a Chromium on machines where it cannot download its own.

Playwright looks for its browsers in its registry folder under the revisions that its driver's
browsers.json names. When Playwright's own Chromium is missing there and Debian's chromium
(and ffmpeg, for video) is installed, link Debian's binaries in under those names. A registry
that already holds Playwright's own build is left untouched.
"""

import json
import os
import shutil
import sys
from pathlib import Path

import playwright

DEBIAN_CHROMIUM = Path("/usr/lib/chromium/chromium")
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


def main() -> int:
    revs = revisions()
    root = registry()
    sources = {
        "chromium": DEBIAN_CHROMIUM,
        "chromium-headless-shell": DEBIAN_CHROMIUM,
        "ffmpeg": Path(shutil.which("ffmpeg") or "/usr/bin/ffmpeg"),
    }
    linked = []
    for name, inner in LAYOUT.items():
        folder = root / f"{name.replace('-', '_')}-{revs[name]}"
        target = folder / inner
        if target.exists():
            continue
        source = sources[name]
        if not source.exists():
            print(f"setup: no browser for Playwright: {target} is missing and {source} is not installed")
            return 0
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.is_symlink():
            target.unlink()
        target.symlink_to(source)
        # Playwright treats a folder without this marker as a half-finished download.
        (folder / "INSTALLATION_COMPLETE").touch()
        linked.append(target.name)
    if linked:
        print(f"setup: linked Debian's binaries for Playwright in {root}: {', '.join(linked)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
