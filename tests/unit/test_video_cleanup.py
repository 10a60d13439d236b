"""Old-video pruning by modification time, measured against one instant of the clock."""

from __future__ import annotations

import os
import time

import pytest

from vornex_framework.core.suite_runtime import FrameworkConfig

NOW = 1_900_000_000.0
WEEK = 168 * 3600


@pytest.fixture
def cfg(clean_env, monkeypatch):
    monkeypatch.setattr(time, "time", lambda: NOW)
    return FrameworkConfig()


@pytest.fixture
def videos(clean_env):
    d = clean_env / "videos"
    d.mkdir()
    return d


def make(directory, name, age):
    path = directory / name
    path.write_bytes(b"x")
    os.utime(path, (NOW - age, NOW - age))
    return path


def test_age_limit_is_strict_and_base_mp4_stays(cfg, videos, capsys):
    on_limit = make(videos, "on_limit.webm", WEEK)
    older = make(videos, "older.webm", WEEK + 1)
    base = make(videos, "base.mp4", WEEK * 10)
    old_mp4 = make(videos, "scenario.mp4", WEEK * 10)
    cfg._cleanup_old_videos(str(videos))
    assert on_limit.exists() and base.exists()
    assert not older.exists() and not old_mp4.exists()
    assert capsys.readouterr().out.splitlines() == ["Videos antiguos eliminados: 2 archivos"]


def test_other_files_hidden_files_and_subdirectories_are_untouched(cfg, videos, capsys):
    kept = [
        make(videos, "clip.avi", WEEK * 2),
        make(videos, "clip.webm.part", WEEK * 2),
        make(videos, ".hidden.webm", WEEK * 2),
    ]
    (videos / "sub").mkdir()
    kept.append(make(videos / "sub", "deep.webm", WEEK * 2))
    cfg._cleanup_old_videos(str(videos))
    assert all(p.exists() for p in kept)
    assert capsys.readouterr().out == ""


def test_glob_characters_in_the_directory_name_are_literal(cfg, clean_env, capsys):
    d = clean_env / "run[1]"
    d.mkdir()
    old = make(d, "a.webm", WEEK * 2)
    cfg._cleanup_old_videos(str(d))
    assert not old.exists()
    assert capsys.readouterr().out.splitlines() == ["Videos antiguos eliminados: 1 archivos"]


def test_missing_directory_is_silent(cfg, clean_env, capsys):
    cfg._cleanup_old_videos(str(clean_env / "nowhere"))
    assert capsys.readouterr().out == ""


def test_zero_hours_deletes_everything_older_than_the_call(cfg, videos, capsys):
    cfg.config["video_max_age_hours"] = 0
    files = [make(videos, f"v{i}.webm", 1) for i in range(3)]
    now_file = make(videos, "now.mp4", 0)
    base = make(videos, "base.mp4", 1)
    cfg._cleanup_old_videos("videos")  # relative to the working directory
    assert not any(p.exists() for p in files)
    assert now_file.exists() and base.exists()
    assert capsys.readouterr().out.splitlines() == ["Videos antiguos eliminados: 3 archivos"]


def test_undeletable_files_are_reported_one_by_one(cfg, videos, monkeypatch, capsys):
    make(videos, "a.webm", WEEK * 2)
    make(videos, "b.mp4", WEEK * 2)

    def refuse(path):
        raise PermissionError(13, "Permission denied", path)

    monkeypatch.setattr(os, "remove", refuse)
    cfg._cleanup_old_videos("videos")
    assert capsys.readouterr().out.splitlines() == [
        "AVISO: No se pudo eliminar video antiguo videos/a.webm: [Errno 13] Permission denied: 'videos/a.webm'",
        "AVISO: No se pudo eliminar video antiguo videos/b.mp4: [Errno 13] Permission denied: 'videos/b.mp4'",
    ]


def test_error_outside_a_deletion_ends_the_run(cfg, videos, monkeypatch, capsys):
    first = make(videos, "first.webm", WEEK * 2)
    make(videos, "gone.mp4", WEEK * 2)
    real = os.path.getmtime

    def getmtime(path):
        if str(path).endswith("gone.mp4"):
            raise FileNotFoundError(2, "No such file or directory", path)
        return real(path)

    monkeypatch.setattr(os.path, "getmtime", getmtime)
    cfg._cleanup_old_videos("videos")
    assert not first.exists()  # deleted before the failure: stays deleted
    assert capsys.readouterr().out.splitlines() == [
        "AVISO: Error limpiando videos antiguos: [Errno 2] No such file or directory: 'videos/gone.mp4'"
    ]


def test_malformed_age_setting_is_reported_not_raised(cfg, videos, capsys):
    cfg.config["video_max_age_hours"] = None
    cfg._cleanup_old_videos("videos")
    out = capsys.readouterr().out
    assert out.startswith("AVISO: Error limpiando videos antiguos: unsupported operand")
