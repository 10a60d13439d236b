"""The browser watch in real Chromium: a driver that dies hangs neither a retry nor a heal; a
frozen shared browser is ended alone; calls that overlap end nothing once they are over; a watch
that cannot start leaves the calls unbounded with one warning; a browser the system keeps stopped
most of the time is waited for while one that stopped for good is ended. Every signal goes to a
process of the test's own run."""

from __future__ import annotations

import os
import signal
import subprocess
import textwrap
import time
from pathlib import Path

import pytest

from fault.fault_kit import RELAUNCH, OllamaStandIn, browser_pids, environment_requesting_after, own_drivers
from support import pids_with_env, run_python

pytestmark = pytest.mark.browser

NOT_ANSWERED = "AVISO: El navegador no respondió en "
DRIVER_GONE = "El driver de Playwright terminó: no se le puede pedir nada más"

STEPS = r'''
import os
from pathlib import Path

from behave import step
from playwright.sync_api import expect

import fault_signals

NOTES = Path(os.environ["FAULT_SIGNALS"]).parent
SECOND = {}


def runs_of(key):
    counter = NOTES / f"runs_{key}.txt"
    runs = int(counter.read_text()) if counter.exists() else 0
    counter.write_text(str(runs + 1))
    return runs + 1


@step('run "{key}" fails its first time')
def fails_first(context, key):
    assert runs_of(key) > 1, f"primer intento de {key}"


@step('the driver is killed during the second run of "{key}"')
def killed_on_second_run(context, key):
    if runs_of(key) == 2:
        fault_signals.request("kill-driver")
        context.page.wait_for_selector("#never-there", timeout=30000)


@step("the step clicks a button whose selector went stale")
def click_stale(context):
    try:
        context.element_locator.find(context.page, "#gone-button", "Enviar").click()
    except Exception as error:
        print(f"STEP ERROR {type(error).__name__}: {error}")
        raise


@step("a second browser of the project's own shows the form")
def second_browser(context):
    if "browser" not in SECOND:
        SECOND["browser"] = context.framework_config.playwright.chromium.launch(headless=True)
    page = SECOND["browser"].new_page()
    page.goto(os.environ["FAULT_SITE"] + "/fault/form.html")
    page.fill("#name", "segundo")
    page.click("#go")
    expect(page.locator("#out")).to_have_text("Hola, segundo")
    page.close()
'''

WORKS = """
    Given I open the form
    When I send the name "{0}"
    Then the form greets "{0}"
"""


def started(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])


def oldest(pids: list[int]) -> int:
    """The process that started first: the shared browser, launched before a step's own."""
    return min(pids, key=started)


def act(name: str, behave_pid: int) -> None:
    """Answers the run's requests, only ever on the processes below its own behave process."""
    if name.startswith("kill-driver"):
        (driver,) = own_drivers(behave_pid)
        time.sleep(0.3)  # the step is waiting on the browser by now
        os.kill(driver, signal.SIGKILL)
    elif name == "stop-browser":
        os.kill(oldest(browser_pids(behave_pid)), signal.SIGSTOP)


@pytest.fixture
def runs(project):
    (project.features / "steps" / "watch_steps.py").write_text(STEPS, encoding="utf-8")
    marks = []

    def run(text: str, environment: str | None = None, **env):
        if environment is not None:
            project.environment(environment)
        project.feature(text)
        extra = {"TIMEOUT": "3000", "LOG_LEVEL": "INFO", **env}
        result = project.run(extra_env=extra, on_request=act, timeout=90)
        marks.append(result.mark)
        return result

    yield run
    for mark in marks:  # whatever a failing run left stopped or running
        for pid in pids_with_env(mark, "1"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def test_a_driver_killed_in_a_retry_fails_that_retry_and_the_next_retry_works(runs):
    result = runs(
        """
Feature: Retries after the driver died

  Scenario: killed
    Given I open the form
    When the driver is killed during the second run of "kill"
    Then run "killed" fails its first time

  Scenario: after
    Given I open the form
    Then run "after" fails its first time
""",
        RETRY_FAILED_SCENARIOS="true",
        MAX_SCENARIO_RETRIES="2",
    )

    lines = result.lines()
    output = result.stdout + result.stderr
    assert result.statuses == {"killed": "failed", "after": "failed"}, output
    # the killed retry fails; the next one relaunches and passes, and so does the second round
    killed = lines.index("   Reintentando: killed")
    after = lines.index("   Reintentando: after")
    assert "   ERROR: Sigue fallando" in lines[killed:after]
    assert lines[after:].index("   OK: Pasó en reintento 1") < lines[after:].index("Reintento 2/2...")
    assert "   OK: Pasó en reintento 2" in lines
    assert "OK: ¡Todos los escenarios pasaron en el reintento 2!" in lines
    assert result.left_behind == []


def killing_the_driver(signals: Path, delay: float):
    """What the stand-in model does while it holds a request: the test kills the run's driver, and
    the model answers `delay` seconds later."""

    def meanwhile(number: int) -> None:
        name = f"kill-driver-{number}"
        (signals / f"request-{name}").write_text(name)
        deadline = time.monotonic() + 30
        while not (signals / f"done-{name}").exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(delay)

    return meanwhile


@pytest.mark.parametrize(
    "answer, delay",
    [
        ("NO_MATCH", 0.3),  # healing gives up: the driver's end is long seen by then
        ("#go", 0.0),  # healing checks the page at once, while the driver may still be dying
    ],
)
def test_a_driver_killed_while_healing_waits_on_the_model_fails_the_step(runs, project, answer, delay):
    with OllamaStandIn(answer, killing_the_driver(project.root / "signals", delay)) as model:
        result = runs(
            """
Feature: Healing when the driver dies

  Scenario: stale selector
    Given I open the form
    When the step clicks a button whose selector went stale

  Scenario: next
"""
            + WORKS.format("dos"),
            **model.settings,
        )

    output = result.stdout + result.stderr
    # the step fails with the driver's end instead of spinning on it; the next scenario gets a new
    # driver and browser
    assert result.statuses == {"stale selector": "error", "next": "passed"}, output
    assert model.requests == 1
    assert f"STEP ERROR TargetClosedError: {DRIVER_GONE}" in result.lines(), output
    assert result.lines().count(RELAUNCH) == 1, output
    assert result.left_behind == []


def test_a_frozen_shared_browser_is_ended_alone(runs):
    result = runs(
        """
Feature: Two browsers on the run's driver

  @no_close @stop_after
  Scenario: both work
    Given I open the form
    And a second browser of the project's own shows the form

  Scenario: the second still works
    Given a second browser of the project's own shows the form
"""
        + WORKS.format("dos"),
        environment=environment_requesting_after("stop_after", "stop-browser"),
    )

    output = result.stdout + result.stderr
    assert result.statuses == {"both work": "passed", "the second still works": "passed"}, output
    assert [line for line in result.lines() if line.startswith(NOT_ANSWERED)] != [], output
    assert result.lines().count(RELAUNCH) == 1, output
    assert result.left_behind == []


# A FrameworkConfig per thread, each with its own driver and browser (Playwright's sync API allows
# one driver per thread), and a browser process of each that the script stops for a while.
THREADS = r"""
import atexit, os, signal, threading, time

from vornex_framework.core.suite_runtime import FrameworkConfig

def children(pid):
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:  # a process that just ended
        return found
    for task in tasks:
        try:
            found += [int(child) for child in open(f"/proc/{pid}/task/{task}/children").read().split()]
        except OSError:
            pass
    return found

def browser_of(config):
    driver = config.playwright._impl_obj._connection._transport._proc.pid
    return next(pid for pid in children(driver)
                if b"--remote-debugging-pipe" in open(f"/proc/{pid}/cmdline", "rb").read())
"""


def test_calls_that_overlap_end_nothing_once_they_are_over(tmp_path):
    # A's page creation waits 1.0 s on its stopped browser, B's 1.5 s from 0.2 s later: both end
    # within their 2 s bound, in the order they began. Nothing may be ended after that.
    script = THREADS + textwrap.dedent("""
        ready = threading.Barrier(2)
        results = {}

        def run(name, delay, stopped):
            config = FrameworkConfig()
            config.setup_playwright()
            config.create_page().close()
            browser = browser_of(config)
            ready.wait()
            time.sleep(delay)
            os.kill(browser, signal.SIGSTOP)
            threading.Timer(stopped, os.kill, (browser, signal.SIGCONT)).start()
            started = time.monotonic()
            page = config.create_page()
            took = time.monotonic() - started
            time.sleep(3.5)  # past both calls' deadlines
            results[name] = (round(took, 1), page.evaluate("1 + 1"), config.is_browser_alive())
            config.cleanup()

        threads = [threading.Thread(target=run, args=("A", 0.0, 1.0)),
                   threading.Thread(target=run, args=("B", 0.2, 1.5))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("RESULTS", sorted(results.items()))
    """)
    done = run_python(script, cwd=tmp_path, env={"TIMEOUT": "500", "HEADLESS": "true"}, timeout=90)

    out = done.stdout + done.stderr
    assert NOT_ANSWERED not in out
    (line,) = [line for line in done.stdout.splitlines() if line.startswith("RESULTS")]
    results = dict(eval(line.removeprefix("RESULTS ")))  # noqa: S307 (the script's own repr)
    assert {name: result[1:] for name, result in results.items()} == {"A": (2, True), "B": (2, True)}, out
    assert results["A"][0] >= 0.9 and results["B"][0] >= 1.4  # each call did wait on its browser


def test_a_browser_kept_stopped_most_of_the_time_is_waited_for_and_a_stopped_one_ended(tmp_path):
    # The browser's whole process tree stopped 999 ms of every second: a page takes seconds, past
    # its 2 s bound, yet the browser gains CPU time and is waited for. Then it stops for good.
    script = THREADS + textwrap.dedent("""
        def tree(pid):
            found, frontier = [pid], [pid]
            while frontier:
                frontier = [child for parent in frontier for child in children(parent)]
                found += frontier
            return found

        stopped = {}  # each process the cycle stopped, by its start time: it gets SIGCONT at the end

        def start_time(pid):
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    return stat.read().rsplit(")", 1)[1].split()[19]
            except OSError:
                return None

        def each(pids, sig):
            for pid in pids:
                stopped.setdefault(pid, start_time(pid))
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

        atexit.register(lambda: each([pid for pid, at in stopped.items() if at and start_time(pid) == at], signal.SIGCONT))

        config = FrameworkConfig()
        config.setup_playwright()
        config.create_page().close()
        browser = browser_of(config)
        halt = threading.Event()

        def duty_cycle():
            while not halt.is_set():
                each(tree(browser), signal.SIGSTOP)
                time.sleep(0.999)
                each(tree(browser), signal.SIGCONT)
                time.sleep(0.001)
            each(tree(browser), signal.SIGCONT)

        cycler = threading.Thread(target=duty_cycle)
        cycler.start()
        started = time.monotonic()
        page = config.create_page()
        took = time.monotonic() - started
        halt.set()
        cycler.join()
        print("SLOW", round(took, 1), page.evaluate("1 + 1"), config.browser is not None, flush=True)

        os.kill(browser, signal.SIGSTOP)
        page = config.create_page()
        print("STOPPED", page.evaluate("2 + 2"), browser != browser_of(config), flush=True)
        config.cleanup()
    """)
    done = run_python(script, cwd=tmp_path, env={"TIMEOUT": "500", "HEADLESS": "true"}, timeout=90)

    lines = done.stdout.splitlines()
    out = done.stdout + done.stderr
    (slow_at,) = [i for i, line in enumerate(lines) if line.startswith("SLOW")]
    slow = lines[slow_at].split()
    assert float(slow[1]) > 2.0 and slow[2:] == ["2", "True"], out  # past the bound, and waited for
    stopped_at = lines.index("STOPPED 4 True")
    (notice,) = [i for i, line in enumerate(lines) if line.startswith(NOT_ANSWERED)]
    assert slow_at < notice < stopped_at and "(creación de un contexto)" in lines[notice], out
    assert "El navegador murió al crear el contexto, relanzando y reintentando..." in lines[notice:stopped_at]


# Makes pthread_create fail with EAGAIN for the framework's own extension modules only, as a
# container's process limit makes it fail for a thread that starts late.
NO_THREADS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <string.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    void *frames[24];
    int n = backtrace(frames, 24);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && strstr(info.dli_fname, "/vornex_framework/"))
            return EAGAIN;
    }
    create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    return real(thread, attr, start, arg);
}
"""


def test_a_watch_that_cannot_start_leaves_the_calls_unbounded_with_one_warning(runs, tmp_path):
    source = tmp_path / "no_threads.c"
    source.write_text(NO_THREADS, encoding="utf-8")
    shim = tmp_path / "no_threads.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(shim), str(source), "-ldl"], check=True)

    result = runs(
        "Feature: No watch\n\n  Scenario: first\n"
        + WORKS.format("uno")
        + "\n  Scenario: second\n"
        + WORKS.format("dos"),
        LD_PRELOAD=str(shim),
    )

    output = result.stdout + result.stderr
    assert result.statuses == {"first": "passed", "second": "passed"}, output
    warnings = [line for line in result.lines() if "vigilancia del navegador" in line]
    assert warnings == [
        "AVISO: No se pudo iniciar la vigilancia del navegador (Resource temporarily unavailable); "
        "sus llamadas quedan sin límite de tiempo en esta ejecución"
    ], output
    assert "RuntimeError" not in output
