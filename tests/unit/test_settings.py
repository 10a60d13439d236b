"""FrameworkConfig's settings: the .env search, the 60 keys and their conversions, the
configuration-problem report and the test data."""

from __future__ import annotations

import collections
import grp
import logging
import os
import pwd
import re
import shutil
import subprocess
import sys
import time
import types
from pathlib import Path

import pytest

from support import make_socket
from vornex_framework.core import config_schema
from vornex_framework.core.suite_runtime import FrameworkConfig

DEFAULTS = {
    "browser": "chromium",
    "headless": False,
    "timeout": 30000,
    "navigation_timeout": 30000,
    "viewport_width": 1920,
    "viewport_height": 1080,
    "device_scale_factor": 1.0,
    "slow_mo": 0,
    "browser_args": [],
    "browser_config_preset": "",
    "browser_config_file": "",
    "browser_memory_limit": 4096,
    "browser_proxy": "",
    "browser_downloads_dir": "downloads",
    "browser_download_behavior": "auto",
    "chrome_disable_security": False,
    "chrome_enable_logging": False,
    "chrome_log_level": "INFO",
    "chrome_disable_extensions": True,
    "chrome_disable_plugins": True,
    "chrome_disable_images": False,
    "chrome_disable_javascript": False,
    "firefox_profile_path": "",
    "firefox_disable_addons": True,
    "firefox_private_mode": False,
    "webkit_disable_features": [],
    "record_video": False,
    "video_dir": "videos",
    "video_size": "1280x720",
    "video_mode": "retain-on-failure",
    "cleanup_old_videos": True,
    "video_max_age_hours": 168,
    "base_url": "",
    "json_poms_path": "json_poms",
    "allure_results_dir": "allure-results",
    "html_reports_dir": "html-reports",
    "screenshots_dir": "screenshots",
    "downloads_dir": "downloads",
    "log_level": "INFO",
    "log_file": "",
    "ignore_https_errors": False,
    "user_agent": "",
    "auto_screenshot_on_failure": True,
    "auto_wait_for_load": True,
    "retry_failed_steps": 0,
    "retry_failed_scenarios": False,
    "max_scenario_retries": 1,
    "stealth_mode": False,
    "geolocation_enabled": False,
    "geolocation_latitude": 0.0,
    "geolocation_longitude": 0.0,
    "geolocation_accuracy": 100.0,
    "parallel_workers": 4,
    "max_browser_instances": 10,
    "browser_pool_size": 5,
    "worker_timeout": 300,
    "test_email": "",
    "test_password": "",
    "test_user_name": "",
    "api_base_url": "",
}


def test_defaults_in_table_order(clean_env):
    cfg = FrameworkConfig()
    assert list(cfg.config) == list(DEFAULTS)
    assert cfg.config == DEFAULTS
    for key, value in DEFAULTS.items():
        assert type(cfg.config[key]) is type(value), key
    assert list(vars(cfg)) == ["_validation_result", "config", "playwright", "browser"]
    assert cfg.playwright is None and cfg.browser is None


@pytest.mark.parametrize(
    "env, key, expected",
    [
        ({"HEADLESS": "TRUE"}, "headless", True),
        ({"HEADLESS": "1"}, "headless", False),
        ({"HEADLESS": "yes"}, "headless", False),
        ({"HEADLESS": " true"}, "headless", False),
        ({"CHROME_DISABLE_PLUGINS": "False"}, "chrome_disable_plugins", False),
        ({"TIMEOUT": " -15 "}, "timeout", -15),
        ({"TIMEOUT": "1_000"}, "timeout", 1000),
        ({"VIEWPORT_WIDTH": ""}, "viewport_width", 1920),
        ({"VIEWPORT_HEIGHT": "700"}, "viewport_height", 700),
        ({"DEVICE_SCALE_FACTOR": "2.5"}, "device_scale_factor", 2.5),
        ({"GEOLOCATION_LATITUDE": "-33.45"}, "geolocation_latitude", -33.45),
        ({"BROWSER_ARGS": "--a, --b"}, "browser_args", ["--a", " --b"]),
        ({"BROWSER_ARGS": ",--a,"}, "browser_args", ["", "--a", ""]),
        ({"BROWSER_ARGS": ""}, "browser_args", []),
        ({"WEBKIT_DISABLE_FEATURES": "A,B"}, "webkit_disable_features", ["A", "B"]),
        ({"BROWSER": "FireFox"}, "browser", "firefox"),
        ({"LOG_LEVEL": "debug"}, "log_level", "debug"),
        ({"VIDEO_DIR": "  spaced  "}, "video_dir", "  spaced  "),
        ({"BROWSER_USER_AGENT": "", "USER_AGENT": "ua-2"}, "user_agent", "ua-2"),
        ({"BROWSER_USER_AGENT": "ua-1", "USER_AGENT": "ua-2"}, "user_agent", "ua-1"),
        ({"USER_AGENT": "ua-2"}, "user_agent", "ua-2"),
        ({"BASE_URL": "http://127.0.0.1:8000/ñ"}, "base_url", "http://127.0.0.1:8000/ñ"),
    ],
)
def test_conversions(clean_env, monkeypatch, env, key, expected):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    value = FrameworkConfig().config[key]
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("TIMEOUT", "", "invalid literal for int() with base 10: ''"),
        ("VIEWPORT_WIDTH", "wide", "invalid literal for int() with base 10: 'wide'"),
        ("SLOW_MO", "1.5", "invalid literal for int() with base 10: '1.5'"),
        ("DEVICE_SCALE_FACTOR", "", "could not convert string to float: ''"),
        ("GEOLOCATION_ACCURACY", "far", "could not convert string to float: 'far'"),
        ("WORKER_TIMEOUT", "5m", "invalid literal for int() with base 10: '5m'"),
    ],
)
def test_malformed_number_stops_construction(clean_env, monkeypatch, name, value, message):
    monkeypatch.setenv(name, value)
    with pytest.raises(ValueError) as err:
        FrameworkConfig()
    assert str(err.value) == message


def test_first_malformed_number_in_table_order_wins(clean_env, monkeypatch):
    monkeypatch.setenv("WORKER_TIMEOUT", "late")
    monkeypatch.setenv("TIMEOUT", "early")
    with pytest.raises(ValueError, match="'early'"):
        FrameworkConfig()


@pytest.mark.parametrize(
    "env, message",
    [
        (
            {"DEVICE_SCALE_FACTOR": "nan", "TIMEOUT": "2147483648"},
            "TIMEOUT: '2147483648' supera el máximo de 2147483647 ms",
        ),
        (
            {
                "GEOLOCATION_ENABLED": "true",
                "GEOLOCATION_LATITUDE": "inf",
                "NAVIGATION_TIMEOUT": "2147483648",
            },
            "NAVIGATION_TIMEOUT: '2147483648' supera el máximo de 2147483647 ms",
        ),
        (
            {"GEOLOCATION_ENABLED": "true", "GEOLOCATION_ACCURACY": "nan", "DEVICE_SCALE_FACTOR": "inf"},
            "DEVICE_SCALE_FACTOR: 'inf' no es un número finito",
        ),
    ],
)
def test_first_number_the_driver_cannot_take_in_table_order_wins(clean_env, monkeypatch, env, message):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(ValueError) as err:
        FrameworkConfig()
    assert str(err.value) == message


# --- .env search -------------------------------------------------------------------------


def test_nearest_env_file_only(clean_env, monkeypatch):
    grand = clean_env / "g"
    parent = grand / "p"
    child = parent / "c"
    child.mkdir(parents=True)
    (grand / ".env").write_text("VX_T_GRAND=1\nVX_T_BOTH=grand\n")
    (parent / ".env").write_text("VX_T_PARENT=1\nVX_T_BOTH=parent\nBROWSER=WebKit\n")
    monkeypatch.chdir(child)
    for name in ("VX_T_GRAND", "VX_T_PARENT", "VX_T_BOTH"):
        monkeypatch.delenv(name, raising=False)
    cfg = FrameworkConfig()
    import os

    assert os.environ.get("VX_T_PARENT") == "1"
    assert os.environ.get("VX_T_BOTH") == "parent"
    assert "VX_T_GRAND" not in os.environ
    assert cfg.config["browser"] == "webkit"
    # The file wrote them into the process environment, where monkeypatch has nothing to undo
    # (they were unset); later tests and the processes they start must not inherit them.
    for name in ("VX_T_PARENT", "VX_T_BOTH", "BROWSER"):
        os.environ.pop(name)


def test_process_environment_wins_over_env_file(clean_env, monkeypatch):
    (clean_env / ".env").write_text("TIMEOUT=5\nVIDEO_DIR=from-file\n")
    monkeypatch.setenv("TIMEOUT", "7")
    cfg = FrameworkConfig()
    assert cfg.config["timeout"] == 7
    assert cfg.config["video_dir"] == "from-file"
    monkeypatch.delenv("VIDEO_DIR")


def test_env_file_argument(clean_env, monkeypatch, capsys):
    calls = []
    monkeypatch.setattr(
        config_schema,
        "validate_config",
        lambda **kw: calls.append(kw) or types.SimpleNamespace(errors=[], warnings=[]),
    )
    (clean_env / ".env").write_text("VIDEO_DIR=searched\n")
    other = clean_env / "other.env"
    other.write_text("VIDEO_DIR=named\n")

    assert FrameworkConfig(env_file="missing.env").config["video_dir"] == "videos"  # no search
    assert FrameworkConfig(env_file="other.env").config["video_dir"] == "named"
    monkeypatch.delenv("VIDEO_DIR")
    assert FrameworkConfig(env_file="").config["video_dir"] == "searched"
    monkeypatch.delenv("VIDEO_DIR")
    assert calls == [
        {"env_file": "missing.env", "strict": False},
        {"env_file": "other.env", "strict": False},
        {"env_file": "", "strict": False},
    ]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("bad", [Path(".env"), 3, b".env"])
def test_env_file_of_wrong_type(clean_env, monkeypatch, bad):
    (clean_env / ".env").write_text("VX_T_LOADED=1\n")
    monkeypatch.delenv("VX_T_LOADED", raising=False)
    with pytest.raises(TypeError, match="env_file"):
        FrameworkConfig(env_file=bad)
    with pytest.raises(TypeError, match="env_file"):
        FrameworkConfig._validate_environment(object.__new__(FrameworkConfig), bad)
    import os

    assert "VX_T_LOADED" not in os.environ


# A fresh process in the project directory, running as the user of its first argument once
# everything it needs is imported, builds the configuration and shows what it loaded.
SHOW_LOADED = """
import grp, os, pwd, sys
import dotenv
from vornex_framework.core import config_schema
from vornex_framework.core.suite_runtime import FrameworkConfig
runner = int(sys.argv[1])
if runner != os.geteuid():
    os.setgroups([])
    os.setgid(pwd.getpwuid(runner).pw_gid)
    os.setuid(runner)
FrameworkConfig(env_file=sys.argv[2] if len(sys.argv) > 2 else None)
print("VX_T_TOP=" + os.environ.get("VX_T_TOP", "-"))
"""
NOBODY = 65534


def _show_loaded(cwd, runner=None, env_file=None):
    """What SHOW_LOADED prints, run in cwd as the user runner (ourselves when None)."""
    proc = subprocess.run(
        [
            sys.executable,
            "-c",
            SHOW_LOADED,
            str(os.geteuid() if runner is None else runner),
            *([str(env_file)] if env_file else []),
        ],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def _planted_env_file(owner, mode, group=None):
    """/tmp/<d>/.env (ours, VX_T_TOP=top) above a sticky world-writable shared/ holding a .env
    of the given owner, group (the owner's number when None) and mode (VX_T_TOP=planted), above
    the project directory."""
    import tempfile

    base = Path(tempfile.mkdtemp(prefix="vx-env-"))
    base.chmod(0o755)
    (base / ".env").write_text("VX_T_TOP=top\n")
    shared = base / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    planted = shared / ".env"
    planted.write_text("VX_T_TOP=planted\nSELF_HEALING_ENABLED=true\n")
    os.chown(planted, owner, owner if group is None else group)
    planted.chmod(mode)
    (shared / "project").mkdir()
    return base, planted


@pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to own files as others"
)
@pytest.mark.parametrize(
    "runner, owner, mode, named, skipped_because",
    [
        (0, 0, 0o644, False, None),  # our own file
        (0, NOBODY, 0o644, False, f"pertenece a otro usuario (uid {NOBODY})"),
        (0, 0, 0o666, False, "cualquier usuario puede modificarlo"),
        (NOBODY, 0, 0o644, False, None),  # root's file, read by another user
        (NOBODY, NOBODY, 0o640, False, None),
        (NOBODY, 1234, 0o644, False, "pertenece a otro usuario (uid 1234)"),
        (NOBODY, NOBODY, 0o606, False, "cualquier usuario puede modificarlo"),
        (0, NOBODY, 0o666, True, None),  # a file named by the caller is the caller's choice
        # a neighbour's private file in a shared folder stops no run below it
        (NOBODY, 0, 0o600, False, "no se puede abrir (Permission denied)"),
        (NOBODY, 0, 0o600, True, "no se puede abrir (Permission denied)"),
    ],
)
def test_env_file_another_user_could_write_is_skipped(clean_env, runner, owner, mode, named, skipped_because):
    base, planted = _planted_env_file(owner, mode)
    try:
        out = _show_loaded(planted.parent / "project", runner, planted if named else None)
    finally:
        shutil.rmtree(base)
    if skipped_because is None:
        assert out == "VX_T_TOP=planted\n"
    else:
        # A found file is skipped as if absent: the search goes on to the file above it. A named
        # one is not searched past.
        above = "-" if named else "top"
        assert out == f"AVISO: Se ignora el archivo {planted}: {skipped_because}\nVX_T_TOP={above}\n"


CAP = 64 * 1024  # the largest .env read, as the README says


def _padded(size):
    """A .env of exactly size bytes setting VX_T_TOP=big."""
    head = b"VX_T_TOP=big\n"
    return head + b"#" * (size - len(head) - 1) + b"\n"


def _expanding_to(total):
    """A .env of about 2 KB setting VX_T_TOP=cap whose values python-dotenv expands to total
    characters in all (at least 64515)."""
    rest = total - len("cap") - 1024 * 63
    return f"VX_T_TOP=cap\nA={'x' * 1024}\nB={'${A}' * 62}{'y' * rest}\n".encode()


ENV_FILES = {
    "at the cap": _padded(CAP),
    "one byte over the cap": _padded(CAP + 1),
    "NUL byte": b"VX_T_TOP=nul\x00o\n",
    "not UTF-8": b"VX_T_TOP=caf\xe9\n",
    # read with universal newlines, as python-dotenv reads a path
    "CRLF": b'VX_T_TOP="cr\r\nlf"\r\n',
    "expands to the cap": _expanding_to(CAP),
    "expands one past the cap": _expanding_to(CAP + 1),
    # python-dotenv's ${NAME} pattern runs from every "${" to the next "}": a 16 KB line of them
    # took seconds a parse, 64 KB minutes
    "run of ${": b"VX_T_TOP=run\nA=" + b"${" * 8 * 1024 + b"\n",
    "many references": b"VX_T_TOP=refs\nA=x\n" + b"B=${A}${A:-d}\n" * 4000,
    "one ${ never closed": b"VX_T_TOP=open\nA=p${ss\n" + b"#" * (CAP - 23) + b"\n",  # at the cap
}


def _make_env_file(path, kind):
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    elif kind == "socket":
        make_socket(path)
    else:
        path.write_bytes(ENV_FILES[kind])


@pytest.mark.parametrize("named", [False, True], ids=["found", "named"])
@pytest.mark.parametrize(
    "kind, loaded, skipped_because",
    [
        ("FIFO", None, "no es un archivo regular"),
        ("directory", None, "es un directorio"),
        ("one byte over the cap", None, "ocupa más de 64 KiB"),
        ("NUL byte", None, "contiene un byte nulo"),
        ("not UTF-8", None, "no es texto UTF-8"),
        ("socket", None, "no se puede abrir (No such device or address)"),
        ("expands one past the cap", None, "sus valores expandidos ocuparían más de 64 KiB"),
        ("run of ${", None, 'el texto entre cada "${" y el "}" siguiente suma más de 64 KiB'),
        ("many references", "refs", None),
        ("one ${ never closed", "open", None),
        ("at the cap", "big", None),
        ("CRLF", "cr\nlf", None),
        ("expands to the cap", "cap", None),
    ],
)
def test_env_file_that_is_not_small_text_is_skipped(clean_env, kind, loaded, skipped_because, named):
    # In a fresh process: a FIFO that is opened for reading waits for a writer that never comes.
    (clean_env / ".env").write_text("VX_T_TOP=top\n")
    project = clean_env / "project"
    project.mkdir()
    env_file = project / ".env"
    _make_env_file(env_file, kind)
    out = _show_loaded(project, env_file=env_file if named else None)
    if skipped_because is None:
        assert out == f"VX_T_TOP={loaded}\n"
    else:
        # A named file is not searched past; a found one is skipped as if absent.
        above = "-" if named else "top"
        assert out == f"AVISO: Se ignora el archivo {env_file}: {skipped_because}\nVX_T_TOP={above}\n"


def test_fifo_in_a_parent_is_skipped_and_the_search_goes_on(clean_env):
    (clean_env / ".env").write_text("VX_T_TOP=top\n")
    middle = clean_env / "middle"
    project = middle / "project"
    project.mkdir(parents=True)
    os.mkfifo(middle / ".env")
    out = _show_loaded(project)
    assert out == f"AVISO: Se ignora el archivo {middle / '.env'}: no es un archivo regular\nVX_T_TOP=top\n"


needs_root = pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0,
    reason="needs root to make a user and own files as others",
)


# The users and groups these tests make are named "vxtest-<pid>-<start time>" after the test
# process that made them, so a later run tells the leftovers of a killed run (that process is gone)
# from the accounts of a run still going on beside it.
TEST_ACCOUNT = re.compile(r"vxtest-(\d+)-(\d+)")


def _process_mark(pid):
    """'<pid>-<start time>' of a running process (its start in clock ticks after boot), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f"{pid}-{f.read().rsplit(')', 1)[1].split()[19]}"
    except (OSError, IndexError):
        return None


def _remove_test_account(name):
    """Removes the user and the group of that name, and with the group the members a test added to
    it (userdel keeps a group that has members)."""
    subprocess.run(["userdel", name], check=False, capture_output=True, timeout=60)
    try:
        grp.getgrnam(name)
    except KeyError:
        return
    subprocess.run(["groupdel", name], check=False, capture_output=True, timeout=60)


def _remove_leftover_test_accounts():
    names = {entry.pw_name for entry in pwd.getpwall()} | {entry.gr_name for entry in grp.getgrall()}
    for name in sorted(names):
        made_by = TEST_ACCOUNT.fullmatch(name)
        if made_by and _process_mark(made_by[1]) != f"{made_by[1]}-{made_by[2]}":
            _remove_test_account(name)


@pytest.fixture(scope="module")
def other_user():
    """A user of this test module's own, with the private group useradd gives it."""
    _remove_leftover_test_accounts()
    name = f"vxtest-{_process_mark(os.getpid())}"
    try:
        subprocess.run(
            ["useradd", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
            check=True,
            capture_output=True,
            timeout=60,
        )
        entry = pwd.getpwnam(name)
        yield types.SimpleNamespace(name=name, uid=entry.pw_uid, gid=entry.pw_gid)
    finally:
        _remove_test_account(name)


@needs_root
@pytest.mark.parametrize("group", ["private", "private with a member", "nogroup"])
def test_group_writable_env_file_is_trusted_only_in_the_users_private_group(clean_env, other_user, group):
    gid = NOBODY if group == "nogroup" else other_user.gid
    if group == "private with a member":
        subprocess.run(
            ["gpasswd", "-a", "nobody", other_user.name], check=True, capture_output=True, timeout=60
        )
    base, planted = _planted_env_file(other_user.uid, 0o664, gid)
    try:
        out = _show_loaded(planted.parent / "project", other_user.uid)
    finally:
        shutil.rmtree(base)
        if group == "private with a member":
            subprocess.run(
                ["gpasswd", "-d", "nobody", other_user.name], check=True, capture_output=True, timeout=60
            )
    if group == "private":
        assert out == "VX_T_TOP=planted\n"
    else:
        assert out == (
            f"AVISO: Se ignora el archivo {planted}: otros usuarios de su grupo pueden modificarlo (gid {gid})\n"
            "VX_T_TOP=top\n"
        )


# Becomes the other user, then swaps shared/.env, a symlink of its own, between root's file and
# its own until told to stop (or a minute has passed).
SWAP_LINK = r"""
import os, sys, time
shared, ours, uid, gid = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.setgroups([])
os.setgid(gid)
os.setuid(uid)
theirs = os.path.join(shared, "theirs.env")
with open(theirs, "w") as f:
    f.write("VX_T_TOP=theirs\nSELF_HEALING_ENABLED=true\n")
link, staged = os.path.join(shared, ".env"), os.path.join(shared, ".env-next")
deadline = time.monotonic() + 60
turn = 0
while not os.path.exists(os.path.join(shared, "stop")) and time.monotonic() < deadline:
    os.symlink((ours, theirs)[turn % 2], staged)
    os.replace(staged, link)
    turn += 1
"""


@needs_root
def test_symlink_swapped_by_another_user_never_loads_their_file(clean_env, monkeypatch, capsys, other_user):
    base, ours = _planted_env_file(0, 0o644)
    (base / ".env").unlink()  # a skipped file leaves the settings unset
    shared = ours.parent
    ours = ours.rename(shared / "root.env")
    ours.write_text("VX_T_TOP=root\n")
    swapper = subprocess.Popen(
        [sys.executable, "-c", SWAP_LINK, str(shared), str(ours), str(other_user.uid), str(other_user.gid)]
    )
    seen = collections.Counter()
    try:
        deadline = time.monotonic() + 30
        while not (shared / ".env").is_symlink():
            assert time.monotonic() < deadline and swapper.poll() is None, "the swapping loop did not start"
            time.sleep(0.01)
        monkeypatch.chdir(shared / "project")
        for _ in range(300):
            FrameworkConfig()
            seen[os.environ.pop("VX_T_TOP", "-")] += 1
            os.environ.pop("SELF_HEALING_ENABLED", None)
    finally:
        (shared / "stop").touch()
        try:
            swapper.wait(timeout=30)
        finally:
            if swapper.poll() is None:
                swapper.kill()
                swapper.wait()
            shutil.rmtree(base)
    assert "theirs" not in seen, seen
    # Both sides of the swap were met: root's file loaded, theirs skipped as another user's.
    assert seen["root"] > 0 and seen["-"] > 0, seen
    assert capsys.readouterr().out == (
        f"AVISO: Se ignora el archivo {shared / '.env'}: pertenece a otro usuario (uid {other_user.uid})\n"
    )


# --- configuration-problem report ----------------------------------------------------------


def _schema(monkeypatch, errors=(), warnings=()):
    result = types.SimpleNamespace(errors=list(errors), warnings=list(warnings))
    monkeypatch.setattr(config_schema, "validate_config", lambda **kw: result)
    return result


SEVEN = [f"E{i}" for i in range(1, 8)]
SEVEN_REPORT = (
    "\n"
    "AVISO: Configuración: 7 problema(s) detectado(s):\n"
    "   - E1\n   - E2\n   - E3\n   - E4\n   - E5\n"
    "   ... y 2 más. Ejecuta 'ruvo-validate' para ver todos.\n"
    "\n"
)


@pytest.mark.parametrize(
    "log_level, errors, warnings, expected",
    [
        (None, SEVEN, [], SEVEN_REPORT),
        ("warning", SEVEN, [], SEVEN_REPORT),
        (
            "Debug",
            SEVEN[:5],
            [],
            "\nAVISO: Configuración: 5 problema(s) detectado(s):\n"
            "   - E1\n   - E2\n   - E3\n   - E4\n   - E5\n\n",
        ),
        ("error", SEVEN, [], ""),
        ("CRITICAL", SEVEN, [], ""),
        ("debug", [], ["W1", "W2", "W3", "W4"], "   W1\n   W2\n   W3\n"),
        (None, [], ["W1", "W2", "W3", "W4"], ""),
        ("INFO", [], ["W1"], ""),
        # a byte that is not UTF-8 (kept by os.environ as a lone surrogate): just another level
        ("debug\udcff", SEVEN, ["W1"], ""),
    ],
)
def test_report(clean_env, monkeypatch, capsys, log_level, errors, warnings, expected):
    if log_level is not None:
        monkeypatch.setenv("LOG_LEVEL", log_level)
    result = _schema(monkeypatch, errors, warnings)
    cfg = FrameworkConfig()
    assert capsys.readouterr().out == expected
    assert cfg._validation_result is result


def test_report_items_printed_through_their_text(clean_env, monkeypatch, capsys):
    class Item:
        def __str__(self):
            return "TIMEOUT: no es un número"

    _schema(monkeypatch, [Item()])
    FrameworkConfig()
    assert "   - TIMEOUT: no es un número\n" in capsys.readouterr().out


@pytest.mark.parametrize("breakage", ["missing", "raises", "no_warnings"])
def test_failed_validation_is_skipped(clean_env, monkeypatch, capsys, caplog, breakage):
    if breakage == "missing":
        monkeypatch.delattr(config_schema, "validate_config")
        expected = "Config validation skipped: cannot import name 'validate_config'"
    elif breakage == "raises":

        def boom(**kw):
            raise RuntimeError("schema roto")

        monkeypatch.setattr(config_schema, "validate_config", boom)
        expected = "Config validation skipped: schema roto"
    else:
        monkeypatch.setattr(
            config_schema, "validate_config", lambda **kw: types.SimpleNamespace(errors=["E1"])
        )
        expected = "Config validation skipped: "
    caplog.set_level(logging.DEBUG, logger="vornex_framework.core.suite_runtime")
    cfg = FrameworkConfig()
    assert cfg._validation_result is None
    assert cfg.config == DEFAULTS
    records = [r for r in caplog.records if r.name == "vornex_framework.core.suite_runtime"]
    assert len(records) == 1 and records[0].levelno == logging.DEBUG
    assert records[0].getMessage().startswith(expected)
    out = capsys.readouterr().out
    # Lines printed before the failure stay; nothing follows them.
    assert out == (
        ""
        if breakage != "no_warnings"
        else "\nAVISO: Configuración: 1 problema(s) detectado(s):\n   - E1\n\n"
    )


def test_real_schema_reports_a_malformed_number_before_the_load_fails(clean_env, monkeypatch, capsys):
    monkeypatch.setenv("TIMEOUT", "soon")
    with pytest.raises(ValueError):
        FrameworkConfig()
    out = capsys.readouterr().out
    assert "AVISO: Configuración: " in out and "TIMEOUT" in out


def test_test_data(clean_env, monkeypatch):
    monkeypatch.setenv("TEST_EMAIL", "qa@example.test")
    monkeypatch.setenv("BASE_URL", "http://127.0.0.1:1")
    cfg = FrameworkConfig()
    data = cfg.get_test_data()
    assert list(data) == ["email", "password", "user_name", "api_base_url", "base_url"]
    assert data["email"] == "qa@example.test" and data["base_url"] == "http://127.0.0.1:1"
    cfg.config = {}
    assert cfg.get_test_data() == dict.fromkeys(data, "")
