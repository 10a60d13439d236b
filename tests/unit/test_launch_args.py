"""Launch flags and the launch itself, with a fake Playwright driver in place of the real one.

The fake records every launch call, so the options that the shared browser would be started
with can be compared exactly, for every browser type, Firefox and WebKit included.
"""

from __future__ import annotations

import json
import os

import pytest

from support import run_python
from vornex_framework.core import suite_runtime
from vornex_framework.core.suite_runtime import FrameworkConfig

HEADLESS = [
    "--no-sandbox",
    "--disable-dev-shm-usage",
    "--disable-gpu",
    "--disable-web-security",
    "--disable-features=VizDisplayCompositor",
]
DEFAULT_CHROMIUM = ["--disable-extensions", "--disable-plugins"]


class Merged(tuple):
    """Stands for the one --disable-features switch a Chromium launch gets: Playwright's own
    features (the switch that the launch tells Playwright to leave out) followed by these."""


def handed(expected, options):
    """expected as a Chromium launch hands it over, each Merged resolved from the options."""
    if expected is None or not any(isinstance(flag, Merged) for flag in expected):
        assert "ignore_default_args" not in options
        return expected
    (playwrights,) = options["ignore_default_args"]
    assert playwrights.startswith("--disable-features=") and "HttpsUpgrades" in playwrights
    return [",".join([playwrights, *flag]) if isinstance(flag, Merged) else flag for flag in expected]


# The headless set as a Chromium launch hands it over.
HEADLESS_CHROMIUM = [*HEADLESS[:-1], Merged(["VizDisplayCompositor"])]

PRESETS = {
    "performance": [
        "--no-sandbox",
        "--disable-dev-shm-usage",
        "--disable-gpu",
        "--disable-software-rasterizer",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--disable-field-trial-config",
        "--disable-back-forward-cache",
        "--disable-ipc-flooding-protection",
        "--aggressive-cache-discard",
        "--memory-pressure-off",
    ],
    "mobile": [
        "--use-mobile-user-agent",
        "--touch-events=enabled",
        "--enable-viewport-meta",
        "--disable-desktop-notifications",
        "--force-device-scale-factor=2",
    ],
    "cicd": [
        "--no-sandbox",
        "--disable-dev-shm-usage",
        "--disable-gpu",
        "--disable-software-rasterizer",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--disable-extensions",
        "--disable-plugins",
        "--disable-default-apps",
        "--disable-sync",
        "--metrics-recording-only",
        "--no-first-run",
        "--safebrowsing-disable-auto-update",
        "--disable-background-networking",
    ],
    "security_disabled": [
        "--disable-web-security",
        "--disable-features=VizDisplayCompositor",
        "--disable-ipc-flooding-protection",
        "--disable-xss-auditor",
        "--ignore-certificate-errors",
        "--ignore-ssl-errors",
        "--ignore-certificate-errors-spki-list",
        "--allow-running-insecure-content",
    ],
}


class FakeBrowser:
    def __init__(self, kind, options):
        self.kind = kind
        self.options = options
        self.connected = True
        self.closed = 0

    def is_connected(self):
        return self.connected

    def close(self):
        self.closed += 1
        self.connected = False


class FakeType:
    def __init__(self, driver, kind):
        self.driver = driver
        self.kind = kind

    def launch(self, **options):
        self.driver.launches.append((self.kind, dict(options)))
        failure = self.driver.failures.pop(0) if self.driver.failures else None
        if failure is not None:
            raise failure
        return FakeBrowser(self.kind, options)


class FakeDriver:
    def __init__(self):
        self.launches = []
        self.failures = []  # one entry per coming launch: an exception to raise, or None
        self.stopped = 0
        self.chromium = FakeType(self, "chromium")
        self.firefox = FakeType(self, "firefox")
        self.webkit = FakeType(self, "webkit")

    def stop(self):
        self.stopped += 1


@pytest.fixture
def make_config(clean_env, monkeypatch, capsys):
    """FrameworkConfig from the given variables, with a fake driver started on demand."""
    drivers = []

    class Starter:
        def start(self):
            drivers.append(FakeDriver())
            return drivers[-1]

    monkeypatch.setattr(suite_runtime, "sync_playwright", lambda: Starter())

    def make(**env):
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        cfg = FrameworkConfig()
        capsys.readouterr()  # the configuration report (an unknown browser name is one) is not ours
        cfg.drivers = drivers
        return cfg

    return make


def launch_of(cfg):
    """The (browser type, options) of the last launch."""
    return cfg.playwright.launches[-1]


@pytest.mark.parametrize(
    "env, expected",
    [
        ({}, DEFAULT_CHROMIUM),
        ({"BROWSER": "firefox"}, ["--safe-mode"]),
        ({"BROWSER": "webkit"}, None),
        ({"BROWSER": "firefox", "HEADLESS": "true"}, ["--safe-mode", *HEADLESS, "--max_old_space_size=4096"]),
        (
            {"BROWSER_ARGS": " --start-maximized, ,--disable-gpu"},
            ["--start-maximized", "--disable-gpu", *DEFAULT_CHROMIUM],
        ),
        (
            {"BROWSER_CONFIG_PRESET": "cicd", "HEADLESS": "true"},
            [*PRESETS["cicd"], *DEFAULT_CHROMIUM, *HEADLESS_CHROMIUM, "--max_old_space_size=4096"],
        ),
        ({"BROWSER_CONFIG_PRESET": "Performance"}, DEFAULT_CHROMIUM),
        (
            {"CHROME_ENABLE_LOGGING": "true", "CHROME_LOG_LEVEL": "DEBUG"},
            [*DEFAULT_CHROMIUM, "--enable-logging", "--log-level=debug"],
        ),
        (
            {
                "BROWSER": "chrome",
                "CHROME_DISABLE_SECURITY": "true",
                "CHROME_DISABLE_EXTENSIONS": "false",
                "CHROME_DISABLE_PLUGINS": "false",
                "CHROME_DISABLE_IMAGES": "true",
                "CHROME_DISABLE_JAVASCRIPT": "true",
            },
            [
                "--disable-web-security",
                Merged(["VizDisplayCompositor"]),
                "--ignore-certificate-errors",
                "--ignore-ssl-errors",
                "--blink-settings=imagesEnabled=false",
                "--disable-javascript",
            ],
        ),
        (
            {"HEADLESS": "true", "BROWSER_MEMORY_LIMIT": "2048"},
            [*DEFAULT_CHROMIUM, *HEADLESS_CHROMIUM, "--max_old_space_size=2048"],
        ),
        ({"BROWSER": "webkit", "WEBKIT_DISABLE_FEATURES": "A, , B"}, ["--disable-A", "--disable-B"]),
        (
            {"BROWSER": "firefox", "FIREFOX_PRIVATE_MODE": "true", "FIREFOX_DISABLE_ADDONS": "false"},
            ["--private-window"],
        ),
        (
            {"BROWSER_PROXY": "http://127.0.0.1:3128"},
            [*DEFAULT_CHROMIUM, "--proxy-server=http://127.0.0.1:3128"],
        ),
        # A name outside the four gets no per-browser flags but everything else.
        (
            {
                "BROWSER": "chromiun",
                "BROWSER_ARGS": "--x",
                "BROWSER_CONFIG_PRESET": "mobile",
                "HEADLESS": "true",
                "BROWSER_PROXY": "p",
            },
            ["--x", *PRESETS["mobile"], *HEADLESS_CHROMIUM, "--max_old_space_size=4096", "--proxy-server=p"],
        ),
    ],
)
def test_launch_flags_in_their_order(make_config, env, expected):
    cfg = make_config(**env)
    cfg.setup_playwright()
    _, options = launch_of(cfg)
    assert options.get("args") == handed(expected, options)
    if expected is None:
        assert "args" not in options


@pytest.mark.parametrize(
    "system, browser, expected_extra",
    [
        (
            "Windows",
            "chromium",
            ["--enable-geolocation", Merged(["WinrtGeolocationImplementation"])],
        ),
        ("Windows", "chrome", ["--enable-geolocation", Merged(["WinrtGeolocationImplementation"])]),
        ("Linux", "chromium", []),
        ("Windows", "firefox", []),
    ],
)
def test_windows_geolocation_flags(make_config, monkeypatch, system, browser, expected_extra):
    import platform

    asked = []
    monkeypatch.setattr(platform, "system", lambda: asked.append(1) or system)
    cfg = make_config(
        BROWSER=browser,
        GEOLOCATION_ENABLED="true",
        CHROME_DISABLE_EXTENSIONS="false",
        CHROME_DISABLE_PLUGINS="false",
        FIREFOX_DISABLE_ADDONS="false",
    )
    cfg._get_browser_specific_args()  # the host is not asked outside the launch
    assert not asked
    cfg.setup_playwright()
    options = launch_of(cfg)[1]
    assert options.get("args", []) == handed(expected_extra, options)
    assert len(asked) == (0 if browser == "firefox" else 1)


@pytest.mark.parametrize(
    "browser, expected",
    [
        # Every source's switch joins the first one's place; a feature named twice is kept once.
        (
            "chromium",
            [
                Merged(["A", "VizDisplayCompositor", "C", "HttpsUpgradesX"]),
                "--disable-gpu",
                *[
                    flag
                    for flag in PRESETS["security_disabled"]
                    if not flag.startswith("--disable-features=")
                ],
                *DEFAULT_CHROMIUM,
            ],
        ),
        # Playwright's list is Chromium's: other browser types get the flags as assembled.
        (
            "firefox",
            [
                "--disable-features=A",
                "--disable-gpu",
                *PRESETS["security_disabled"],
                "--disable-features=A,,C,HttpsUpgrades,HttpsUpgradesX",
                "--safe-mode",
            ],
        ),
    ],
)
def test_disabled_features_of_every_source_become_one_switch(make_config, browser, expected):
    cfg_file("f.json").write_text(
        json.dumps({"args": ["--disable-features=A,,C,HttpsUpgrades,HttpsUpgradesX"]}), encoding="utf-8"
    )
    cfg = make_config(
        BROWSER=browser,
        BROWSER_ARGS="--disable-features=A, --disable-gpu",
        BROWSER_CONFIG_PRESET="security_disabled",
        BROWSER_CONFIG_FILE="f.json",
    )
    cfg.setup_playwright()
    options = launch_of(cfg)[1]
    # The preset's own flags stay as they are; only the hand-over merges.
    assert "--disable-features=VizDisplayCompositor" in cfg._get_preset_config("security_disabled")
    assert options["args"] == handed(expected, options)


def test_launch_options_keys_and_order(make_config):
    cfg = make_config(HEADLESS="true", SLOW_MO="250", DOWNLOADS_DIR="dl", BROWSER_DOWNLOADS_DIR="unused")
    cfg.setup_playwright()
    kind, options = launch_of(cfg)
    assert kind == "chromium"
    assert list(options) == ["headless", "slow_mo", "downloads_path", "args", "ignore_default_args"]
    assert options["headless"] is True and options["slow_mo"] == 250 and options["downloads_path"] == "dl"


def test_empty_downloads_dir_and_no_flags_leave_options_out(make_config):
    cfg = make_config(BROWSER="webkit", DOWNLOADS_DIR="")
    cfg.setup_playwright()
    assert launch_of(cfg) == ("webkit", {"headless": False, "slow_mo": 0})


@pytest.mark.parametrize(
    "browser, kind, lines",
    [
        ("chromium", "chromium", ["Usando Chromium"]),
        ("firefox", "firefox", []),
        ("webkit", "webkit", []),
        ("edge", "chromium", []),
        ("chrome", "chromium", ["Usando Google Chrome instalado en el sistema"]),
    ],
)
def test_browser_type_and_message(make_config, capsys, browser, kind, lines):
    cfg = make_config(BROWSER=browser)
    returned = cfg.setup_playwright()
    assert capsys.readouterr().out.splitlines() == lines
    assert returned is cfg.browser and cfg.browser.kind == kind
    launched_kind, options = launch_of(cfg)
    assert launched_kind == kind
    assert ("channel" in options) == (browser == "chrome")
    if browser == "chrome":
        assert list(options)[-1] == "channel" and options["channel"] == "chrome"


def test_chrome_falls_back_to_chromium_with_the_same_flags(make_config, capsys):
    cfg = make_config(BROWSER="chrome", HEADLESS="true")
    cfg.setup_playwright()  # starts the fake driver
    capsys.readouterr()
    cfg.playwright.failures = [RuntimeError("Chromium distribution 'chrome' is not found")]
    cfg.setup_playwright()
    assert capsys.readouterr().out.splitlines() == [
        "AVISO: No se pudo iniciar Chrome instalado: Chromium distribution 'chrome' is not found",
        "Usando Chromium como alternativa",
    ]
    (_, first), (_, second) = cfg.playwright.launches[-2:]
    assert first["channel"] == "chrome"
    assert "channel" not in second
    expected = handed([*DEFAULT_CHROMIUM, *HEADLESS_CHROMIUM, "--max_old_space_size=4096"], first)
    assert second["args"] == first["args"] == expected
    assert second["ignore_default_args"] == first["ignore_default_args"]
    assert cfg.browser.options is not None and "channel" not in cfg.browser.options


def test_failed_fallback_propagates_and_keeps_the_browser(make_config, capsys):
    cfg = make_config(BROWSER="chrome")
    old = cfg.setup_playwright()
    cfg.playwright.failures = [RuntimeError("no chrome"), RuntimeError("no chromium either")]
    with pytest.raises(RuntimeError, match="no chromium either"):
        cfg.setup_playwright()
    assert cfg.browser is old


@pytest.mark.parametrize("browser", ["firefox", "webkit", "chromium"])
def test_launch_failure_propagates_silently(make_config, capsys, browser):
    cfg = make_config(BROWSER=browser)
    old = cfg.setup_playwright()
    capsys.readouterr()
    cfg.playwright.failures = [RuntimeError("launch failed")]
    with pytest.raises(RuntimeError, match="launch failed"):
        cfg.setup_playwright()
    assert capsys.readouterr().out == ""
    assert cfg.browser is old


def test_two_setups_start_one_driver_and_two_browsers(make_config):
    cfg = make_config()
    first = cfg.setup_playwright()
    second = cfg.setup_playwright()
    assert len(cfg.drivers) == 1 and cfg.playwright is cfg.drivers[0]
    assert second is not first and cfg.browser is second
    assert first.closed == 0  # replaced, not closed


class TestFlagFile:
    @pytest.mark.parametrize(
        "content, flags",
        [
            ({"args": ["--a", " --b ", ""], "other": 1}, ["--a", " --b ", ""]),
            ({"other": ["--a"]}, []),
            ({"args": ["--ñandú"]}, ["--ñandú"]),
        ],
    )
    def test_valid_files_are_taken_unchanged_and_silently(self, make_config, capsys, content, flags):
        cfg = make_config()
        cfg_file("flags.json").write_text(json.dumps(content, ensure_ascii=False), encoding="utf-8")
        assert cfg._load_config_file("flags.json") == flags
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize(
        "text, error",
        [
            (None, "[Errno 2] No such file or directory: 'flags.json'"),
            ("{not json", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"),
            ('["--a"]', "'list' object has no attribute 'get'"),
            ('{"args": "--a"}', "args must be a list, not str"),
            # the launch would refuse them without naming the file
            ('{"args": [1, null, "--mute-audio"]}', "args[0] must be str, not int"),
            ('{"args": ["--a", null]}', "args[1] must be str, not NoneType"),
            ('{"args": ["--a", ["--b"], {"c": 1}]}', "args[1] must be str, not list"),
        ],
    )
    def test_broken_files_print_the_notice_and_give_no_flags(self, make_config, capsys, text, error):
        cfg = make_config()
        if text is not None:
            cfg_file("flags.json").write_text(text, encoding="utf-8")
        assert cfg._load_config_file("flags.json") == []
        assert capsys.readouterr().out.splitlines() == [
            f"AVISO: Error cargando archivo de configuración flags.json: {error}"
        ]

    def test_file_is_read_at_every_launch(self, make_config, capsys):
        path = cfg_file("flags.json")
        path.write_text('{"args": ["--one"]}', encoding="utf-8")
        cfg = make_config(BROWSER="webkit", BROWSER_CONFIG_FILE=str(path))
        cfg.setup_playwright()
        assert launch_of(cfg)[1]["args"] == ["--one"]
        path.write_text("broken", encoding="utf-8")
        cfg.setup_playwright()
        cfg.setup_playwright()
        assert "args" not in launch_of(cfg)[1]
        assert capsys.readouterr().out.count("AVISO: Error cargando archivo de configuración") == 2

    def test_null_args_adds_no_flags_and_does_not_stop_the_launch(self, make_config, capsys):
        path = cfg_file("flags.json")
        path.write_text('{"args": null}', encoding="utf-8")
        cfg = make_config(BROWSER_CONFIG_FILE="flags.json")
        assert cfg._load_config_file("flags.json") is None
        cfg.setup_playwright()
        assert launch_of(cfg)[1]["args"] == DEFAULT_CHROMIUM
        assert capsys.readouterr().out.splitlines() == ["Usando Chromium"]

    @pytest.mark.parametrize(
        "kind, printed",
        [
            (
                "/dev/zero",
                ["AVISO: Error cargando archivo de configuración {path}: no es un archivo regular", "[]"],
            ),
            (
                "FIFO",
                ["AVISO: Error cargando archivo de configuración {path}: no es un archivo regular", "[]"],
            ),
            (
                "one byte over the cap",
                ["AVISO: Error cargando archivo de configuración {path}: ocupa más de 64 KiB", "[]"],
            ),
            ("at the cap", ["['--a']"]),
        ],
    )
    def test_only_a_small_regular_file_is_read(self, tmp_path, kind, printed):
        # In a fresh process: /dev/zero read to its end fills the memory, and a FIFO opened for
        # reading waits for a writer.
        path = tmp_path / "flags.json"
        if kind == "/dev/zero":
            path = "/dev/zero"
        elif kind == "FIFO":
            os.mkfifo(path)
        else:
            text = '{"args": ["--a"]}'
            size = 64 * 1024 + (1 if kind == "one byte over the cap" else 0)
            path.write_text(text + " " * (size - len(text)), encoding="utf-8")
        proc = run_python(
            "from vornex_framework.core.suite_runtime import FrameworkConfig\n"
            f"print(FrameworkConfig.__new__(FrameworkConfig)._load_config_file({str(path)!r}))\n",
            timeout=60,
        )
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.splitlines() == [line.format(path=path) for line in printed]

    def test_file_flags_come_after_the_preset(self, make_config):
        cfg_file("f.json").write_text('{"args": ["--from-file"]}', encoding="utf-8")
        cfg = make_config(
            BROWSER="webkit",
            BROWSER_ARGS="--configured",
            BROWSER_CONFIG_PRESET="mobile",
            BROWSER_CONFIG_FILE="f.json",
            WEBKIT_DISABLE_FEATURES="X",
        )
        cfg.setup_playwright()
        assert launch_of(cfg)[1]["args"] == ["--configured", *PRESETS["mobile"], "--from-file", "--disable-X"]


def cfg_file(name):
    from pathlib import Path

    return Path.cwd() / name


@pytest.mark.parametrize("name", sorted(PRESETS))
def test_presets_are_fresh_lists(make_config, name):
    cfg = make_config()
    first = cfg._get_preset_config(name)
    assert first == PRESETS[name]
    first.append("--mine")
    assert cfg._get_preset_config(name) == PRESETS[name]


@pytest.mark.parametrize("name", ["", "Performance", " cicd", "unknown"])
def test_unknown_presets_give_nothing(make_config, capsys, name):
    assert make_config()._get_preset_config(name) == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "method, arg",
    [("_get_preset_config", 1), ("_load_config_file", None), ("_load_config_file", b"flags.json")],
)
def test_wrong_argument_types_are_refused(make_config, method, arg):
    with pytest.raises(TypeError):
        getattr(make_config(), method)(arg)


def test_assembly_goes_through_the_instance(make_config):
    class Custom(FrameworkConfig):
        def _get_preset_config(self, preset):
            return [f"--preset-{preset}"]

        def _load_config_file(self, config_file):
            return [f"--file-{config_file}"]

        def _get_browser_specific_args(self):
            return ["--specific"]

    make_config(BROWSER_CONFIG_PRESET="p", BROWSER_CONFIG_FILE="f")
    cfg = Custom()
    cfg.setup_playwright()
    assert cfg.playwright.launches[-1][1]["args"] == ["--preset-p", "--file-f", "--specific"]


class TestLifecycle:
    def test_ensure_browser_on_a_live_browser_does_nothing(self, make_config, capsys):
        cfg = make_config()
        browser = cfg.setup_playwright()
        capsys.readouterr()
        assert cfg.ensure_browser() is browser
        assert capsys.readouterr().out == ""
        assert len(cfg.playwright.launches) == 1

    def test_ensure_browser_before_any_setup_launches(self, make_config, capsys):
        cfg = make_config()
        browser = cfg.ensure_browser()
        assert capsys.readouterr().out.splitlines() == [
            "El navegador compartido estaba cerrado, relanzando para el nuevo escenario...",
            "Usando Chromium",
        ]
        assert browser is cfg.browser is not None

    def test_ensure_browser_relaunches_a_dead_browser_on_the_same_driver(self, make_config, capsys):
        cfg = make_config()
        dead = cfg.setup_playwright()
        driver = cfg.playwright
        dead.connected = False

        def refuse():
            raise RuntimeError("already gone")

        dead.close = refuse
        capsys.readouterr()
        fresh = cfg.ensure_browser()
        assert fresh is not dead and cfg.browser is fresh and cfg.playwright is driver
        assert capsys.readouterr().out.splitlines() == [
            "El navegador compartido estaba cerrado, relanzando para el nuevo escenario...",
            "Usando Chromium",
        ]

    def test_relaunch_failure_leaves_no_browser(self, make_config):
        cfg = make_config()
        cfg.setup_playwright().connected = False
        cfg.playwright.failures = [RuntimeError("cannot launch")]
        with pytest.raises(RuntimeError, match="cannot launch"):
            cfg.ensure_browser()
        assert cfg.browser is None

    def test_ensure_browser_asks_is_browser_alive_through_the_instance(self, make_config):
        cfg = make_config()
        browser = cfg.setup_playwright()
        cfg.is_browser_alive = lambda: False
        assert cfg.ensure_browser() is not browser and browser.closed == 1

    @pytest.mark.parametrize(
        "browser, alive",
        [
            (None, False),
            (type("B", (), {"is_connected": lambda self: True})(), True),
            (type("B", (), {"is_connected": lambda self: False})(), False),
            (type("B", (), {"is_connected": lambda self: 1 / 0})(), False),
            (object(), False),
        ],
    )
    def test_is_browser_alive(self, make_config, capsys, browser, alive):
        cfg = make_config()
        cfg.browser = browser
        assert cfg.is_browser_alive() is alive
        assert capsys.readouterr().out == ""

    def test_cleanup_swallows_errors_and_can_run_twice(self, make_config):
        cfg = make_config()
        cfg.setup_playwright()
        driver = cfg.playwright

        def boom():
            raise RuntimeError("boom")

        cfg.browser.close = boom
        driver.stop = boom
        cfg.cleanup()
        assert cfg.browser is None and cfg.playwright is None
        cfg.cleanup()
        assert cfg.browser is None and cfg.playwright is None

    def test_setup_after_cleanup_starts_a_new_driver(self, make_config):
        cfg = make_config()
        cfg.setup_playwright()
        first_driver = cfg.playwright
        cfg.cleanup()
        assert first_driver.stopped == 1
        cfg.setup_playwright()
        assert len(cfg.drivers) == 2 and cfg.playwright is cfg.drivers[1]
