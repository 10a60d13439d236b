"""Waiting for Chromium to let go of a profile directory."""

import os
import threading

import pytest

from vornex_framework.core.session_manager import PROFILE_LOCK_FILES, SessionManager


def test_free_or_missing_profile_needs_no_wait(tmp_path):
    (tmp_path / "Default").mkdir()
    assert SessionManager.wait_for_profile_release(str(tmp_path), timeout=0) is True
    assert SessionManager.wait_for_profile_release(str(tmp_path / "gone"), timeout=0) is True


@pytest.mark.parametrize("name", PROFILE_LOCK_FILES)
def test_lock_entry_left_behind_ends_the_wait_at_its_bound(tmp_path, name):
    # Chromium's Singleton entries are links to nothing; a dangling link still holds the profile.
    os.symlink("host-12345", tmp_path / name)
    assert SessionManager.wait_for_profile_release(str(tmp_path), timeout=0.2) is False


def test_bound_comes_from_the_class_when_not_given(tmp_path, monkeypatch):
    (tmp_path / "lockfile").write_text("")
    monkeypatch.setattr(SessionManager, "PROFILE_RELEASE_TIMEOUT", 0.1)
    assert SessionManager.wait_for_profile_release(tmp_path) is False


def test_returns_once_the_browser_lets_go(tmp_path):
    os.symlink("host-1", tmp_path / "SingletonLock")
    (tmp_path / "SingletonCookie").write_text("")
    removed = threading.Event()

    def release():
        for name in ("SingletonCookie", "SingletonLock"):
            os.unlink(tmp_path / name)
        removed.set()

    timer = threading.Timer(0.2, release)
    timer.start()
    try:
        assert SessionManager.wait_for_profile_release(str(tmp_path), timeout=30) is True
        # The wait may see the profile free between the last unlink and the event being set.
        assert removed.wait(timeout=5)
    finally:
        timer.cancel()
