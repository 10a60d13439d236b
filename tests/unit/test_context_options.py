"""Context options, the closed-target retry, page set-up and stealth, against a fake browser.

The fake browser records the keyword options of every new_context call, which is what the
settings and the project's options decide; what a real browser makes of them is tested in
tests/browser.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import types
from pathlib import Path

import pytest

from vornex_framework.core import suite_runtime
from vornex_framework.core.suite_runtime import FrameworkConfig, _es_target_cerrado

RELAUNCH = "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."
RETRY = "El navegador murió al crear el contexto, relanzando y reintentando..."
HINT = "AVISO: playwright-stealth no está instalado. Ejecuta: pip install playwright-stealth"


class TargetClosedError(Exception):
    pass


class FakePage:
    def __init__(self):
        self.calls = []

    def set_default_timeout(self, ms):
        self.calls.append(("timeout", ms))

    def set_default_navigation_timeout(self, ms):
        self.calls.append(("navigation_timeout", ms))


class FakeContext:
    def __init__(self, options=None):
        self.options = options
        self.calls = []
        self.pages = []

    def set_geolocation(self, value):
        self.calls.append(("set_geolocation", value))

    def grant_permissions(self, value):
        self.calls.append(("grant_permissions", value))

    def new_page(self):
        self.pages.append(FakePage())
        return self.pages[-1]


class FakeBrowser:
    def __init__(self, failures=()):
        self.failures = list(failures)
        self.requests = []

    def is_connected(self):
        return True

    def close(self):
        pass

    def new_context(self, **options):
        self.requests.append(options)
        if self.failures:
            raise self.failures.pop(0)
        return FakeContext(options)


@pytest.fixture
def cfg(clean_env):
    c = FrameworkConfig()
    c.browser = FakeBrowser()
    launched = []

    def setup_playwright():
        launched.append(FakeBrowser())
        c.browser = launched[-1]
        return c.browser

    c.setup_playwright = setup_playwright
    c.launched = launched
    return c


DEFAULTS = {
    "viewport": {"width": 1920, "height": 1080},
    "device_scale_factor": 1.0,
    "ignore_https_errors": False,
}


def test_default_options(cfg):
    context = cfg.create_context()
    assert context.options == DEFAULTS
    assert list(context.options) == ["viewport", "device_scale_factor", "ignore_https_errors"]


def test_all_settings_in_their_order(cfg, clean_env):
    cfg.config.update(
        record_video=True,
        video_dir=str(clean_env / "v" / "w"),
        video_size="640 x 360",
        user_agent="UA/1",
        geolocation_enabled=True,
        geolocation_latitude=40.4,
        geolocation_longitude=-3.7,
        geolocation_accuracy=10.0,
        ignore_https_errors=True,
    )
    options = cfg.create_context().options
    assert list(options) == [
        "viewport",
        "device_scale_factor",
        "ignore_https_errors",
        "record_video_dir",
        "record_video_size",
        "user_agent",
        "geolocation",
        "permissions",
    ]
    assert options["record_video_dir"] == str(clean_env / "v" / "w")
    assert options["record_video_size"] == {"width": 640, "height": 360}
    assert options["geolocation"] == {"latitude": 40.4, "longitude": -3.7, "accuracy": 10.0}
    assert options["permissions"] == ["geolocation"]
    assert (clean_env / "v" / "w").is_dir()


@pytest.mark.parametrize(
    "args, maximised",
    [
        (["--start-maximized"], True),
        (["--foo", "--start-fullscreen=1"], True),
        (["--start-max"], False),
    ],
)
def test_start_maximized_rule(cfg, args, maximised):
    cfg.config["browser_args"] = args
    options = cfg.create_context().options
    if maximised:
        assert options == {"ignore_https_errors": False, "no_viewport": True}
    else:
        assert options == DEFAULTS


def test_start_maximized_from_a_preset_or_file_does_not_count(cfg, clean_env):
    (clean_env / "f.json").write_text('{"args": ["--start-maximized"]}', encoding="utf-8")
    cfg.config.update(browser_config_preset="mobile", browser_config_file="f.json")
    assert cfg.create_context().options == DEFAULTS


def test_missing_browser_args_setting_is_tolerated(cfg):
    del cfg.config["browser_args"]
    assert cfg.create_context().options == DEFAULTS


@pytest.mark.parametrize(
    "geo, custom, expected",
    [
        (True, ["notifications"], {"geolocation", "notifications"}),
        (True, ["geolocation", "camera"], {"geolocation", "camera"}),
    ],
)
def test_permissions_are_merged_once_each(cfg, geo, custom, expected):
    cfg.config["geolocation_enabled"] = geo
    mine = {"permissions": custom}
    options = cfg.create_context(mine).options
    assert sorted(options["permissions"]) == sorted(expected)
    assert mine == {"permissions": custom}  # the caller's map is untouched


def test_permissions_pass_unchanged_without_geolocation(cfg):
    options = cfg.create_context({"permissions": ["b", "a", "b"]}).options
    assert options["permissions"] == ["b", "a", "b"]


def test_custom_options_win_and_unknown_keys_pass(cfg):
    cfg.config["geolocation_enabled"] = True
    custom = {
        "viewport": {"width": 10, "height": 20},
        "geolocation": {"latitude": 1, "longitude": 2},
        "locale": "de-DE",
        "extra_http_headers": {"X-A": "1"},
    }
    options = cfg.create_context(custom_options=custom).options
    assert options["viewport"] == {"width": 10, "height": 20}
    assert options["geolocation"] == {"latitude": 1, "longitude": 2}
    assert options["locale"] == "de-DE" and options["extra_http_headers"] == {"X-A": "1"}
    assert list(options)[-2:] == ["locale", "extra_http_headers"]


def test_mapping_that_is_not_a_dict_is_accepted(cfg):
    from types import MappingProxyType

    assert cfg.create_context(MappingProxyType({"locale": "fr-FR"})).options["locale"] == "fr-FR"


@pytest.mark.parametrize("size", ["1280X720", "1280", "1x2x3", "axb", "", "1280x"])
def test_malformed_video_size_raises_after_pruning(cfg, clean_env, capsys, size):
    videos = clean_env / "videos"
    videos.mkdir()
    old = videos / "old.webm"
    old.write_bytes(b"")
    import os

    os.utime(old, (0, 0))
    cfg.config.update(record_video=True, video_dir=str(videos), video_size=size)
    with pytest.raises(ValueError):
        cfg.create_context()
    assert not old.exists()
    assert cfg.browser.requests == []  # no context made


# In a fresh process, as the user of its first argument once everything it needs is imported:
# the configuration report, then two recording contexts on a fake browser, each shown as whether
# it records.
TWO_CONTEXTS = """
import os, sys
import vornex_framework.core.config_schema, vornex_framework.core.env_expansion
from vornex_framework.core.suite_runtime import FrameworkConfig
runner = int(sys.argv[1])
if runner != os.geteuid():
    os.setgroups([])
    os.setgid(runner)
    os.setuid(runner)
class Browser:
    def is_connected(self):
        return True
    def new_context(self, **options):
        print("records" if "record_video_dir" in options else "no recording")
cfg = FrameworkConfig()
cfg.browser = Browser()
cfg.create_context()
cfg.create_context()
"""
NOBODY = 65534
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
PERMISSION_CASES = ("read-only", "missing under a read-only folder")


def _video_dir(base, kind):
    """The VIDEO_DIR of the case, made under base."""
    path = base / "videos"
    if kind == "a plain file":
        path.write_text("")
    elif kind == "a FIFO":
        os.mkfifo(path)
    elif kind == "a dangling link":
        path.symlink_to(base / "gone")
    elif kind == "under a plain file":
        (base / "file").write_text("")
        path = base / "file" / "videos"
    elif kind in ("read-only", "read-only, as root"):
        path.mkdir(mode=0o555)
    elif kind == "missing under a read-only folder":
        (base / "ro").mkdir(mode=0o555)
        path = base / "ro" / "videos"
    elif kind == "a directory":
        path.mkdir()
    return path


@pytest.mark.parametrize("record", [True, False], ids=["recording", "not recording"])
@pytest.mark.parametrize(
    "kind, why",
    [
        ("missing", None),
        ("a directory", None),
        ("a plain file", "no es un directorio"),
        ("a FIFO", "no es un directorio"),
        ("a dangling link", "no es un directorio"),
        ("under a plain file", "no se puede crear (Not a directory)"),
        # permission bits stop every user but root
        ("read-only", "no se puede escribir en él"),
        ("missing under a read-only folder", "no se puede crear (Permission denied)"),
        pytest.param("read-only, as root", None, marks=pytest.mark.skipif(not AS_ROOT, reason="needs root")),
    ],
)
def test_video_dir_that_cannot_take_videos_is_reported_and_contexts_do_not_record(
    clean_env, kind, why, record
):
    # Under a folder every user may enter, so that another user can reach it.
    base = Path(tempfile.mkdtemp(prefix="vx-video-"))
    base.chmod(0o755)
    try:
        video_dir = _video_dir(base, kind)
        # The folders are ours: as root, another user meets their permission bits.
        runner = NOBODY if AS_ROOT and kind in PERMISSION_CASES else os.geteuid()
        proc = subprocess.run(
            [sys.executable, "-c", TWO_CONTEXTS, str(runner)],
            cwd=base,
            env=dict(os.environ, RECORD_VIDEO=str(record).lower(), VIDEO_DIR=str(video_dir)),
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert proc.returncode == 0, proc.stderr
        if why is None or not record:
            assert proc.stdout.splitlines() == ["records" if record else "no recording"] * 2
            assert not record or video_dir.is_dir()
        else:
            # Named in the report, and one notice for the run however many contexts it makes.
            assert proc.stdout.splitlines() == [
                "",
                "AVISO: Configuración: 1 problema(s) detectado(s):",
                f"   - VIDEO_DIR: '{video_dir}' {why}; los escenarios se ejecutan sin grabar video",
                "",
                f"AVISO: Se ejecuta sin grabar video: VIDEO_DIR {video_dir} {why}",
                "no recording",
                "no recording",
            ]
    finally:
        for folder in base.rglob("*"):
            if folder.is_dir() and not folder.is_symlink():
                folder.chmod(0o755)
        shutil.rmtree(base)


def test_no_browser_is_a_runtime_error(cfg):
    cfg.browser = None
    with pytest.raises(RuntimeError) as err:
        cfg.create_context()
    assert str(err.value) == "Browser not initialized. Call setup_playwright() first."
    assert cfg.launched == []
    with pytest.raises(RuntimeError):
        cfg.create_page()


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.create_context(["locale"]),
        lambda c: c.create_context("x"),
        lambda c: c.create_page(custom_context_options=[("locale", "x")]),
        lambda c: c._cleanup_old_videos(None),
    ],
)
def test_wrong_argument_types_are_refused(cfg, call):
    with pytest.raises(TypeError):
        call(cfg)


def test_closed_target_error_is_retried_once_after_a_relaunch(cfg, capsys):
    dead = FakeBrowser(failures=[TargetClosedError("Browser.new_context: whatever")])
    cfg.browser = dead
    context = cfg.create_context({"locale": "es-ES"})
    assert capsys.readouterr().out.splitlines() == [RETRY, RELAUNCH]
    assert cfg.browser is cfg.launched[0]
    assert context.options == dead.requests[0] == cfg.launched[0].requests[0]


def test_second_closed_target_error_propagates(cfg, capsys):
    cfg.browser = FakeBrowser(failures=[TargetClosedError("first")])

    def setup_playwright():
        cfg.browser = FakeBrowser(failures=[TargetClosedError("second")])
        return cfg.browser

    cfg.setup_playwright = setup_playwright
    with pytest.raises(TargetClosedError, match="second"):
        cfg.create_context()
    assert capsys.readouterr().out.splitlines() == [RETRY, RELAUNCH]


def test_other_errors_propagate_without_message(cfg, capsys):
    cfg.browser = FakeBrowser(failures=[ValueError("Timeout 30000ms exceeded")])
    with pytest.raises(ValueError, match="Timeout"):
        cfg.create_context()
    assert capsys.readouterr().out == ""
    assert cfg.launched == []


def test_closed_target_test_is_looked_up_in_the_module(cfg, monkeypatch, capsys):
    monkeypatch.setattr(suite_runtime, "_es_target_cerrado", lambda exc: isinstance(exc, KeyError))
    cfg.browser = FakeBrowser(failures=[KeyError("k")])
    cfg.create_context()
    assert capsys.readouterr().out.splitlines() == [RETRY, RELAUNCH]


def test_interrupt_is_never_retried(cfg):
    cfg.browser = FakeBrowser(failures=[KeyboardInterrupt()])
    with pytest.raises(KeyboardInterrupt):
        cfg.create_context()
    assert cfg.launched == []


def test_ensure_browser_runs_before_the_context(cfg, capsys):
    cfg.is_browser_alive = lambda: False
    cfg.create_context()
    assert capsys.readouterr().out.splitlines() == [RELAUNCH]
    assert len(cfg.launched) == 1 and len(cfg.launched[0].requests) == 1


class TestTargetClosedTest:
    @pytest.mark.parametrize(
        "exc, expected",
        [
            (TargetClosedError("anything at all"), True),
            (Exception("Page.goto: Target page, context or browser HAS BEEN CLOSED"), True),
            (RuntimeError("Protocol error: Target Closed."), True),
            (ValueError("Timeout 30000ms exceeded."), False),
            (Exception(""), False),
        ],
    )
    def test_cases(self, exc, expected):
        assert _es_target_cerrado(exc) is expected

    def test_playwright_own_error(self):
        from playwright._impl._errors import TargetClosedError as Real

        assert _es_target_cerrado(Real()) is True

    @pytest.mark.parametrize("value", ["Target closed", None, Exception])
    def test_non_exceptions_are_refused(self, value):
        with pytest.raises(TypeError):
            _es_target_cerrado(value)


class TestCreatePage:
    def test_new_context_gets_the_custom_options_and_timeouts(self, cfg):
        cfg.config.update(timeout=1234, navigation_timeout=5678)
        mine = {"locale": "de-DE"}
        page = cfg.create_page(custom_context_options=mine)
        assert cfg.browser.requests == [{**DEFAULTS, "locale": "de-DE"}]
        assert page.calls == [("timeout", 1234), ("navigation_timeout", 5678)]
        assert mine == {"locale": "de-DE"}

    def test_create_context_is_called_through_the_instance(self, cfg):
        seen = []
        cfg.create_context = lambda custom_options=None: seen.append(custom_options) or FakeContext()
        cfg.create_page(custom_context_options={"a": 1})
        assert seen == [{"a": 1}]

    def test_given_context_gets_only_geolocation_and_permissions(self, cfg):
        cfg.config["geolocation_enabled"] = True
        context = FakeContext()
        custom = {
            "geolocation": {"latitude": 1, "longitude": 2},
            "permissions": ["geolocation"],
            "locale": "x",
        }
        page = cfg.create_page(context, custom)
        assert context.calls == [
            ("set_geolocation", {"latitude": 1, "longitude": 2}),
            ("grant_permissions", ["geolocation"]),
        ]
        assert context.pages == [page] and cfg.browser.requests == []

    @pytest.mark.parametrize("custom", [None, {}])
    def test_given_context_without_options_only_makes_the_page(self, cfg, custom):
        context = FakeContext()
        page = cfg.create_page(context=context, custom_context_options=custom)
        assert context.calls == [] and context.pages == [page]
        assert page.calls == [("timeout", 30000), ("navigation_timeout", 30000)]


class TestStealth:
    @pytest.fixture
    def stealth_cfg(self, cfg, monkeypatch):
        cfg.config["stealth_mode"] = True
        monkeypatch.delitem(sys.modules, "playwright_stealth", raising=False)
        return cfg

    def install(self, monkeypatch, **attrs):
        module = types.ModuleType("playwright_stealth")
        for name, value in attrs.items():
            setattr(module, name, value)
        monkeypatch.setitem(sys.modules, "playwright_stealth", module)

    def test_missing_package_prints_the_hint_at_every_page(self, stealth_cfg, monkeypatch, capsys):
        monkeypatch.setitem(sys.modules, "playwright_stealth", None)
        pages = [stealth_cfg.create_page(), stealth_cfg.create_page()]
        assert all(isinstance(p, FakePage) for p in pages)
        assert capsys.readouterr().out.splitlines() == [HINT, HINT]

    def test_first_api(self, stealth_cfg, monkeypatch, capsys):
        applied = []
        self.install(monkeypatch, stealth_sync=applied.append)
        page = stealth_cfg.create_page()
        assert applied == [page]
        assert capsys.readouterr().out.splitlines() == [
            "Modo stealth activado - Propiedades de automatización ocultas"
        ]

    def test_second_api(self, stealth_cfg, monkeypatch, capsys):
        applied = []

        class Stealth:
            def apply_stealth_sync(self, page):
                applied.append(page)

        self.install(monkeypatch, Stealth=Stealth)
        page = stealth_cfg.create_page()
        assert applied == [page]
        assert capsys.readouterr().out.splitlines() == [
            "Modo stealth activado - Propiedades de automatización ocultas"
        ]

    def test_errors_never_fail_the_page(self, stealth_cfg, monkeypatch, capsys):
        def broken(page):
            raise RuntimeError("no se pudo")

        self.install(monkeypatch, stealth_sync=broken)
        assert isinstance(stealth_cfg.create_page(), FakePage)
        assert capsys.readouterr().out.splitlines() == ["AVISO: Error activando modo stealth: no se pudo"]

    def test_import_error_inside_the_package_is_not_the_install_hint(self, stealth_cfg, monkeypatch, capsys):
        import importlib.abc
        import importlib.machinery

        class Finder(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name != "playwright_stealth":
                    return None
                return importlib.machinery.ModuleSpec(name, Loader())

        class Loader(importlib.abc.Loader):
            def create_module(self, spec):
                return None

            def exec_module(self, module):
                raise ModuleNotFoundError("No module named 'pkg_resources'", name="pkg_resources")

        monkeypatch.setattr(sys, "meta_path", [Finder(), *sys.meta_path])
        stealth_cfg.create_page()
        assert capsys.readouterr().out.splitlines() == [
            "AVISO: Error activando modo stealth: No module named 'pkg_resources'"
        ]

    def test_module_with_neither_api(self, stealth_cfg, monkeypatch, capsys):
        self.install(monkeypatch)
        stealth_cfg.create_page()
        assert capsys.readouterr().out.splitlines() == [
            "AVISO: Error activando modo stealth: cannot import name 'stealth_sync' from 'playwright_stealth'"
        ]

    def test_off_by_default(self, cfg, monkeypatch, capsys):
        monkeypatch.setitem(sys.modules, "playwright_stealth", None)
        cfg.create_page()
        assert capsys.readouterr().out == ""
