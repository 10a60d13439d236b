"""The set-up's linking of Debian's browsers into Playwright's registry, on a registry folder and
stand-in binaries of the test's own."""

from __future__ import annotations

import importlib.util
import os
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "link_browsers.py"
SHELL_LINK = Path("chrome-headless-shell-linux64") / "chrome-headless-shell"
FULL_LINK = Path("chrome-linux64") / "chrome"


@pytest.fixture
def setup(tmp_path, monkeypatch):
    spec = importlib.util.spec_from_file_location("link_browsers", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    debian = tmp_path / "debian"
    debian.mkdir()
    for name in ("chromium", "chromium-headless-shell", "ffmpeg"):
        (debian / name).write_text("")
    monkeypatch.setattr(module, "DEBIAN_CHROMIUM", debian / "chromium")
    monkeypatch.setattr(module, "DEBIAN_HEADLESS_SHELL", debian / "chromium-headless-shell")
    monkeypatch.setattr(module.shutil, "which", lambda name: str(debian / name))
    monkeypatch.setenv("PLAYWRIGHT_BROWSERS_PATH", str(tmp_path / "registry"))
    revs = module.revisions()
    module.folders = {
        "shell": tmp_path / "registry" / f"chromium_headless_shell-{revs['chromium-headless-shell']}",
        "full": tmp_path / "registry" / f"chromium-{revs['chromium']}",
    }
    module.debian = debian
    return module


def link_of(path: Path) -> str:
    return os.readlink(path) if path.is_symlink() else "file"


@pytest.mark.parametrize("earlier", [None, "full chromium", "playwright's own"])
def test_headless_shell_serves_headless_runs(setup, capsys, earlier):
    shell = setup.folders["shell"] / SHELL_LINK
    if earlier is not None:
        shell.parent.mkdir(parents=True)
        if earlier == "full chromium":
            shell.symlink_to(setup.debian / "chromium")
        else:
            shell.write_text("")
    setup.main()
    expected = "file" if earlier == "playwright's own" else str(setup.debian / "chromium-headless-shell")
    assert link_of(shell) == expected
    assert link_of(setup.folders["full"] / FULL_LINK) == str(setup.debian / "chromium")
    out = capsys.readouterr().out.splitlines()
    if earlier != "playwright's own":
        assert out[-1] == (
            f"setup: headless runs use {setup.debian / 'chromium-headless-shell'}, "
            f"headed runs {setup.debian / 'chromium'}"
        )
    setup.main()  # again: nothing left to do, nothing printed
    assert capsys.readouterr().out == ""


def test_without_the_headless_shell_headless_runs_fall_back_to_the_full_browser(setup, capsys):
    (setup.debian / "chromium-headless-shell").unlink()
    setup.main()
    assert link_of(setup.folders["shell"] / SHELL_LINK) == str(setup.debian / "chromium")
    assert capsys.readouterr().out.splitlines()[-1] == (
        "setup: chromium-headless-shell is not installed: headless runs use the full chromium, "
        "about twice as slow (install it with apt-get and run the set-up again)"
    )
    (setup.debian / "chromium-headless-shell").write_text("")  # installed later
    setup.main()
    assert link_of(setup.folders["shell"] / SHELL_LINK) == str(setup.debian / "chromium-headless-shell")
