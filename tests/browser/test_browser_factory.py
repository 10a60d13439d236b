"""The shared browser, its contexts and pages in real Chromium, through FrameworkConfig's own driver.

One FrameworkConfig (and so one Playwright driver) serves the whole module; each test changes
the settings dictionary it needs and gets it back afterwards. The browser is relaunched only by
the tests about relaunching.
"""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from support import children, pids_with_env, program
from vornex_framework.core.suite_runtime import FrameworkConfig

pytestmark = pytest.mark.browser

RELAUNCH = "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."
RETRY = "El navegador murió al crear el contexto, relanzando y reintentando..."


# --- processes of this test run, read from /proc ---------------------------------------------


def browser_pids() -> list[int]:
    """Main processes of the browsers that the Playwright drivers of this process launched."""
    drivers = [p for p in children(os.getpid()) if "playwright" in program(p)]
    return [p for d in drivers for p in children(d) if "chrom" in program(p)]


MARK = f"VORNEX_BROWSER_TEST_{os.getpid()}"


def chromium_left() -> list[int]:
    """Live Chromium processes that carry this module's environment mark, orphans included (a
    killed browser's helpers are re-parented and no longer below this process)."""
    return [p for p in pids_with_env(MARK, "1") if p != os.getpid() and "chrom" in program(p)]


def kill_browser(cfg) -> None:
    """SIGKILL to the main process of cfg's current browser, and wait until it is gone."""
    pids = browser_pids()
    assert len(pids) == 1, pids
    os.kill(pids[0], signal.SIGKILL)
    deadline = time.monotonic() + 10
    while pids[0] in browser_pids() and time.monotonic() < deadline:
        time.sleep(0.05)


def pump(cfg) -> None:
    """One round trip to the driver, so that events it has sent (a browser gone) are handled."""
    cfg.playwright.request.new_context().dispose()


# --- fixtures ---------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def framework(_driver_session, tmp_path_factory):
    _driver_session.stop()  # one driver per thread: this module's FrameworkConfig starts its own
    mp = pytest.MonkeyPatch()
    for key in FrameworkConfig().config:
        mp.delenv(key.upper(), raising=False)
    mp.delenv("BROWSER_USER_AGENT", raising=False)
    mp.delenv("USER_AGENT", raising=False)
    mp.setenv("HEADLESS", "true")
    mp.setenv(MARK, "1")  # inherited by the driver and every browser process it starts
    mp.chdir(tmp_path_factory.mktemp("browser-work"))
    cfg = FrameworkConfig()
    cfg.setup_playwright()
    yield cfg
    cfg.cleanup()
    mp.undo()
    deadline = time.monotonic() + 10
    while chromium_left() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert chromium_left() == []


@pytest.fixture
def cfg(framework):
    """The module's FrameworkConfig with its settings restored after the test."""
    saved = dict(framework.config)
    yield framework
    framework.config.clear()
    framework.config.update(saved)
    if not framework.is_browser_alive():
        framework.ensure_browser()


@pytest.fixture
def contexts(cfg):
    """Contexts a test makes are closed after it."""
    made = []
    yield made
    for context in made:
        try:
            context.close()
        except Exception:
            pass


def new_page(cfg, contexts, **kw):
    page = cfg.create_page(**kw)
    contexts.append(page.context)
    return page


# --- launch and relaunch ----------------------------------------------------------------------


def test_headless_shared_browser_serves_pages(cfg, contexts, site):
    url = site.add("/hello.html", "<title>Hola</title><p id=p>hola</p>")
    assert cfg.is_browser_alive() is True
    # The leftover check at the end of the module sees the running browser.
    assert browser_pids() and set(browser_pids()) <= set(chromium_left())
    page = new_page(cfg, contexts)
    page.goto(url)
    assert page.title() == "Hola"
    assert "HeadlessChrome" in page.evaluate("navigator.userAgent")
    assert page.viewport_size == {"width": 1920, "height": 1080}


@pytest.mark.skipif(Path("/opt/google/chrome/chrome").exists(), reason="an installed Chrome is present")
def test_chrome_channel_falls_back_to_chromium(cfg, contexts, site, capsys):
    driver = cfg.playwright
    old = cfg.browser
    cfg.config["browser"] = "chrome"
    capsys.readouterr()
    browser = cfg.setup_playwright()
    old.close()
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith(
        "AVISO: No se pudo iniciar Chrome instalado: BrowserType.launch: "
        "Chromium distribution 'chrome' is not found"
    )
    assert lines[-1] == "Usando Chromium como alternativa"
    assert "Usando Google Chrome instalado en el sistema" not in lines
    assert browser is cfg.browser and browser.is_connected() and cfg.playwright is driver
    page = new_page(cfg, contexts)
    page.goto(site.add("/chrome.html", "<title>Fallback</title>"))
    assert page.title() == "Fallback"


def test_ensure_browser_after_a_step_closed_it(cfg, capsys):
    driver, old = cfg.playwright, cfg.browser
    old.close()
    assert cfg.is_browser_alive() is False
    capsys.readouterr()
    browser = cfg.ensure_browser()
    assert capsys.readouterr().out.splitlines() == [RELAUNCH, "Usando Chromium"]
    assert browser is cfg.browser and browser is not old and browser.is_connected()
    assert cfg.playwright is driver
    assert cfg.ensure_browser() is browser
    assert capsys.readouterr().out == ""


def test_ensure_browser_after_the_process_was_killed(cfg, contexts, site, capsys):
    driver, old = cfg.playwright, cfg.browser
    kill_browser(cfg)
    deadline = time.monotonic() + 10
    while cfg.is_browser_alive() and time.monotonic() < deadline:
        pump(cfg)
    assert cfg.is_browser_alive() is False
    capsys.readouterr()
    browser = cfg.ensure_browser()
    assert capsys.readouterr().out.splitlines() == [RELAUNCH, "Usando Chromium"]
    assert browser is not old and cfg.playwright is driver and len(browser_pids()) == 1
    page = new_page(cfg, contexts)
    page.goto(site.add("/after-kill.html", "<title>Otra vez</title>"))
    assert page.title() == "Otra vez"


def test_context_is_retried_when_the_browser_died_unnoticed(cfg, contexts, site, capsys):
    # Killed but not yet seen by the client: the probe still says alive, new_context fails.
    old = cfg.browser
    kill_browser(cfg)
    capsys.readouterr()
    page = new_page(cfg, contexts, custom_context_options={"locale": "es-ES"})
    assert capsys.readouterr().out.splitlines() == [RETRY, RELAUNCH, "Usando Chromium"]
    assert cfg.browser is not old and page.context.browser is cfg.browser
    page.goto(site.add("/retry.html", "<title>Reintento</title>"))
    assert page.evaluate("navigator.language") == "es-ES"


def test_second_closed_browser_during_the_retry_propagates(cfg, capsys):
    # A relaunch that hands back a browser already closed: the retry fails as well.
    real_setup = cfg.setup_playwright

    def closed_on_arrival():
        browser = real_setup()
        browser.close()
        return browser

    cfg.browser.close()
    cfg.is_browser_alive = lambda: True
    cfg.setup_playwright = closed_on_arrival
    try:
        capsys.readouterr()
        with pytest.raises(Exception) as err:
            cfg.create_context()
    finally:
        del cfg.is_browser_alive, cfg.setup_playwright
    assert type(err.value).__name__ == "TargetClosedError"
    assert capsys.readouterr().out.splitlines() == [RETRY, RELAUNCH, "Usando Chromium"]


# --- contexts and pages -----------------------------------------------------------------------


def test_video_is_recorded_at_the_configured_size(cfg, contexts, site, tmp_path, capsys):
    videos = tmp_path / "videos"
    videos.mkdir()
    old = videos / "old.webm"
    old.write_bytes(b"")
    os.utime(old, (time.time() - 8 * 86400,) * 2)
    base = videos / "base.mp4"
    base.write_bytes(b"")
    os.utime(base, (time.time() - 8 * 86400,) * 2)
    cfg.config.update(record_video=True, video_dir=str(videos), video_size="640x360")
    capsys.readouterr()
    page = cfg.create_page()
    assert capsys.readouterr().out.splitlines() == ["Videos antiguos eliminados: 1 archivos"]
    page.goto(site.add("/video.html", "<body style='background:teal'><h1>video</h1></body>"))
    page.wait_for_timeout(500)
    page.context.close()
    recorded = Path(page.video.path())
    assert recorded.parent == videos and recorded.suffix == ".webm" and recorded.stat().st_size > 0
    assert not old.exists() and base.exists()
    probe = subprocess.run(
        [
            "ffprobe",
            "-v",
            "error",
            "-select_streams",
            "v:0",
            "-show_entries",
            "stream=width,height",
            "-of",
            "csv=p=0",
            str(recorded),
        ],
        capture_output=True,
        text=True,
        check=True,
    )
    assert probe.stdout.strip() == "640,360"


def test_geolocation_reaches_the_page(cfg, contexts, site):
    cfg.config.update(
        geolocation_enabled=True,
        geolocation_latitude=40.4168,
        geolocation_longitude=-3.7038,
        geolocation_accuracy=25.0,
    )
    mine = {"permissions": ["notifications"], "locale": "de-DE"}
    page = new_page(cfg, contexts, custom_context_options=mine)
    page.goto(site.add("/geo.html", "<title>geo</title>"))
    coords = page.evaluate("""() => new Promise((ok, ko) => navigator.geolocation.getCurrentPosition(
        p => ok([p.coords.latitude, p.coords.longitude, p.coords.accuracy]), e => ko(e.message)))""")
    assert coords == [40.4168, -3.7038, 25]
    states = page.evaluate("""async () => [
        (await navigator.permissions.query({name: 'geolocation'})).state,
        (await navigator.permissions.query({name: 'notifications'})).state]""")
    assert states == ["granted", "granted"]
    assert page.evaluate("navigator.language") == "de-DE"
    assert mine == {"permissions": ["notifications"], "locale": "de-DE"}


def test_given_context_gets_only_geolocation_and_permissions(cfg, contexts, site):
    context = cfg.browser.new_context(locale="en-GB")
    contexts.append(context)
    page = cfg.create_page(
        context,
        {
            "geolocation": {"latitude": 48.85, "longitude": 2.35},
            "permissions": ["geolocation"],
            "locale": "fr-FR",
        },
    )
    assert page.context is context
    page.goto(site.add("/geo2.html", "<title>geo</title>"))
    coords = page.evaluate("""() => new Promise((ok, ko) => navigator.geolocation.getCurrentPosition(
        p => ok([p.coords.latitude, p.coords.longitude]), e => ko(e.message)))""")
    assert coords == [48.85, 2.35]
    assert page.evaluate("navigator.language") == "en-GB"


def test_default_timeout_is_set_on_the_page(cfg, contexts, site):
    cfg.config["timeout"] = 300
    page = new_page(cfg, contexts)
    page.goto(site.add("/empty.html", "<title>vacía</title>"))
    with pytest.raises(Exception) as err:
        page.locator("#never").click()
    assert type(err.value).__name__ == "TimeoutError" and "300ms" in str(err.value)


def test_start_maximized_leaves_the_viewport_to_the_window(cfg, contexts):
    cfg.config["browser_args"] = ["--start-maximized"]
    assert new_page(cfg, contexts).viewport_size is None


def test_user_agent_setting_reaches_the_page(cfg, contexts, site):
    cfg.config["user_agent"] = "VornexTest/1.0"
    page = new_page(cfg, contexts)
    page.goto(site.add("/ua.html", "<title>ua</title>"))
    assert page.evaluate("navigator.userAgent") == "VornexTest/1.0"
