"""Ctrl-C in a real run: one SIGINT, to behave alone or to its whole process group, while a step
or a hook waits on the browser or runs plain Python. The run ends with behave's own interrupted
ending and exit 1, leaves no driver or Chromium of its own behind, prints none of asyncio's
complaints about a loop that died, and skips the end-of-run retries with one line. A SIGINT that
the project ignores or handles itself stays the project's, and a project's own context.abort() is
no interrupt. A kept page that never yields, or whose browser stopped, hangs nothing."""

from __future__ import annotations

import contextlib
import os
import signal
import threading
import time

import pytest

from fault.fault_kit import RELAUNCH, browser_pids, wait_until
from support import pids_with_env

pytestmark = pytest.mark.browser

# lib/interrupt_notes.py, for the steps and the environment: what ended a wait goes to
# signals/raised.
NOTES = r'''
import os


def noting_what_is_raised(wait):
    try:
        wait()
    except BaseException as error:
        with open(os.path.join(os.environ["FAULT_SIGNALS"], "raised"), "w") as f:
            f.write(type(error).__name__)
        raise
'''

# The waits are far longer than the hang guard of the runs, so a wait that the interrupt does not
# end fails the test instead of ending the run by itself.
STEPS = r'''
import time

from behave import when

import fault_signals
from interrupt_notes import noting_what_is_raised

_failed_once = set()


@when("the step waits on the browser until interrupted")
def waits_on_browser(context):
    fault_signals.request("interrupt")
    noting_what_is_raised(lambda: context.page.wait_for_selector("#never-there", timeout=300000))


@when("the step runs Python until interrupted")
def runs_python(context):
    fault_signals.request("interrupt")
    noting_what_is_raised(lambda: time.sleep(300))


@when("the step fails")
def fails(context):
    assert False, "falla a propósito"


@when("the step fails, and waits on the browser when it runs again")
def fails_then_waits(context):
    if "once" not in _failed_once:
        _failed_once.add("once")
        assert False, "falla a propósito"
    fault_signals.request("interrupt")
    context.page.wait_for_selector("#never-there", timeout=300000)
'''

# before_scenario of a scenario tagged @interrupt_in_hook waits after the framework's own
# before_scenario, on the browser or in plain Python (HOOK_WAIT). after_step takes a screenshot of
# a step that did not pass, as many projects do: after an interrupt that call must fail at once.
ENVIRONMENT = """
import os
import time

from vornex_framework import bdd_bridge
from vornex_framework.bdd_bridge import *  # noqa: F401,F403

import fault_signals
from interrupt_notes import noting_what_is_raised


def before_scenario(context, scenario):
    bdd_bridge.before_scenario(context, scenario)
    if "interrupt_in_hook" in scenario.tags:
        fault_signals.request("interrupt")
        if os.environ["HOOK_WAIT"] == "browser":
            noting_what_is_raised(lambda: context.page.wait_for_timeout(300000))
        else:
            noting_what_is_raised(lambda: time.sleep(300))


def after_step(context, step):
    bdd_bridge.after_step(context, step)
    if step.status != "passed":
        context.page.screenshot(path="failed-step.png")
"""

FEATURE = """
Feature: Ctrl-C in the middle of a run

  Scenario: before the interrupt
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"

  {tag}
  Scenario: interrupted
    Given I open the form
    When {step}

  Scenario: after the interrupt
    Given I open the form
"""

SECOND_FEATURE = """
Feature: A feature that an interrupted run does not start

  Scenario: never started
    Given I open the form
"""

# where the interrupt lands -> (tag of the scenario, its second step, HOOK_WAIT)
PLACES = {
    "step waiting on the browser": ("", "the step waits on the browser until interrupted", ""),
    "pure-Python step": ("", "the step runs Python until interrupted", ""),
    "hook waiting on the browser": ("@interrupt_in_hook", 'I send the name "dos"', "browser"),
    "pure-Python hook": ("@interrupt_in_hook", 'I send the name "dos"', "python"),
}

ASYNCIO_NOISE = (
    "Task was destroyed but it is pending",
    "was never awaited",
    "RuntimeError: Event loop is closed",
)

# A hang guard only: the interrupted runs end in well under a second.
GUARD = 45

SCREENSHOT_FAILED = "HOOK-ERROR in after_step: Error: Event loop is closed! Is Playwright already stopped?"

SKIPPED = "REINTENTOS omitidos: la ejecución fue interrumpida"


def sigint(to_group, sent):
    """Answers the project's request with one SIGINT to behave, or to behave's process group."""

    def send(name, behave_pid):
        time.sleep(0.3)  # let the step or hook enter its wait
        sent.append(time.monotonic())
        if to_group:
            os.killpg(behave_pid, signal.SIGINT)
        else:
            os.kill(behave_pid, signal.SIGINT)

    return send


def with_interrupt_steps(project):
    (project.features / "steps" / "interrupt_steps.py").write_text(STEPS, encoding="utf-8")
    (project.root / "lib" / "interrupt_notes.py").write_text(NOTES, encoding="utf-8")
    return project


def interrupted_run(project, to_group, extra_env=None):
    with_interrupt_steps(project)
    sent = []
    result = project.run(
        extra_env=extra_env, on_request=sigint(to_group, sent), timeout=GUARD, own_group=to_group
    )
    assert len(sent) == 1, result.stdout + result.stderr
    # Measured figure, shown with -s: from the signal to behave's exit.
    print(f"\ninterrupted run ended {result.ended - sent[0]:.2f} s after the SIGINT")
    return result


def assert_ended_cleanly(result):
    output = result.stdout + result.stderr
    assert result.returncode == 1, output
    assert "ABORTED: By user." in result.lines(), output  # behave's interrupted ending
    assert "ABORTED: KeyboardInterrupt" in result.stderr.splitlines(), output
    assert [noise for noise in ASYNCIO_NOISE if noise in output] == [], output
    # Nothing of the run is left: neither its Playwright driver nor any Chromium process.
    assert wait_until(lambda: not pids_with_env(result.mark, "1"), timeout=10), pids_with_env(
        result.mark, "1"
    )


@pytest.mark.parametrize("to_group", [False, True], ids=["SIGINT to behave", "SIGINT to its group"])
@pytest.mark.parametrize("place", PLACES)
def test_one_sigint_ends_the_run(project, place, to_group):
    tag, step, hook_wait = PLACES[place]
    project.environment(ENVIRONMENT)
    project.feature(FEATURE.format(tag=tag, step=step))
    project.feature(SECOND_FEATURE, name="second.feature")

    result = interrupted_run(project, to_group, {"HOOK_WAIT": hook_wait})

    assert_ended_cleanly(result)
    assert result.statuses["before the interrupt"] == "passed"
    assert result.statuses["interrupted"] in ("error", "hook_error"), result.statuses
    # behave starts nothing after the interrupt.
    assert result.statuses.get("after the interrupt") != "passed", result.statuses
    assert result.statuses.get("never started") != "passed", result.statuses
    # Where the interrupt surfaced: Python code gets the KeyboardInterrupt, a Playwright wait ends
    # with Playwright's own error (no KeyboardInterrupt inside its dispatch).
    raised = (project.root / "signals" / "raised").read_text()
    assert (raised == "KeyboardInterrupt") == ("Python" in place), raised
    if "step" in place:
        # the project's screenshot after the interrupted step failed at once
        assert SCREENSHOT_FAILED in result.lines(), result.stdout


RETRY_FEATURE = """
Feature: A failed scenario, then Ctrl-C

  Scenario: fails first
    Given I open the form
    When {failing_step}

  Scenario: the second one
    Given I open the form
    When {interrupted_step}
"""

RETRY_CASES = {
    # a later scenario is interrupted: the pass does not start
    "before the retry pass": ("the step fails", "the step waits on the browser until interrupted"),
    # the re-run of the failed scenario is interrupted: the pass stops there
    "during the retry pass": (
        "the step fails, and waits on the browser when it runs again",
        'I send the name "x"',
    ),
}


@pytest.mark.parametrize("case", RETRY_CASES)
def test_retries_are_skipped_after_an_interrupt(project, case):
    failing_step, interrupted_step = RETRY_CASES[case]
    project.feature(RETRY_FEATURE.format(failing_step=failing_step, interrupted_step=interrupted_step))

    result = interrupted_run(
        project, to_group=False, extra_env={"RETRY_FAILED_SCENARIOS": "true", "MAX_SCENARIO_RETRIES": "2"}
    )

    assert_ended_cleanly(result)
    lines = result.lines()
    assert lines.count(SKIPPED) == 1, result.stdout
    assert "Reintento 2/2..." not in lines, result.stdout
    if case == "before the retry pass":
        assert not [line for line in lines if line.startswith("REINTENTOS:") or "Reintento" in line], (
            result.stdout
        )
    else:
        assert "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)" in lines, result.stdout
        assert "Reintento 1/2..." in lines, result.stdout
        # no summary of a pass that did not finish
        assert not [line for line in lines if "siguen fallando" in line], result.stdout


# --- a kept page that never yields, a browser that stopped, and Ctrl-C that is the project's ----

KEPT_STEPS = r'''
import os
import signal
import time

from behave import when

import fault_signals


@when("the page starts a script that never yields")
def busy_page(context):
    context.page.evaluate("setTimeout(() => { for (;;) {} }, 50)")
    time.sleep(0.2)


@when("the test stops the browser")
def stop_browser(context):
    fault_signals.request("stop-browser", wait=True)


@when("the step waits on the browser while Ctrl-C comes")
def waits_through_sigint(context):
    fault_signals.request("interrupt")
    context.page.wait_for_timeout(1500)


@when("the step aborts the run")
def aborts(context):
    context.abort(reason="the project's own reason")
'''

BUSY_FEATURE = """
Feature: A kept page whose script never yields

  @no_close
  Scenario: leaves a busy page
    Given I open the form
    When the page starts a script that never yields

  Scenario: comes after the busy page
    Given I open the form
    When I send the name "dos"
    Then the form greets "dos"
"""


def kept_project(project):
    (project.features / "steps" / "kept_steps.py").write_text(KEPT_STEPS, encoding="utf-8")
    return project


def test_a_busy_kept_page_is_not_handed_on_and_the_next_scenario_gets_a_new_one(project):
    kept_project(project).feature(BUSY_FEATURE)

    result = project.run(extra_env={"TIMEOUT": "3000"}, timeout=GUARD)

    output = result.stdout + result.stderr
    assert result.statuses == {"leaves a busy page": "passed", "comes after the busy page": "passed"}, output
    assert "Reutilizando" not in result.stderr, output
    assert result.stderr.count("Nueva página creada para el escenario") == 2, output
    assert wait_until(lambda: not pids_with_env(result.mark, "1"), timeout=10), pids_with_env(
        result.mark, "1"
    )


STOPPED_FEATURE = """
Feature: A kept page whose browser stopped answering

  @no_close
  Scenario: leaves its page and stops the browser
    Given I open the form
    When the test stops the browser

  Scenario: waits on the stopped browser
    Given I open the form
"""


def test_one_sigint_while_the_set_up_waits_on_a_stopped_browser_ends_the_run(project):
    kept_project(project).feature(STOPPED_FEATURE)
    sent = []
    stopped = []

    def answer(name, behave_pid):
        if name != "stop-browser":
            return
        stopped.extend(browser_pids(behave_pid))
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)

        def interrupt_later():
            time.sleep(1.0)  # the next set-up is waiting on the stopped browser by then
            sent.append(time.monotonic())
            os.kill(behave_pid, signal.SIGINT)

        threading.Thread(target=interrupt_later, daemon=True).start()

    try:
        result = project.run(on_request=answer, timeout=GUARD)
    finally:
        for pid in stopped:  # only if the run left them: the test's own stop is undone
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGCONT)

    assert stopped and len(sent) == 1, result.stdout + result.stderr
    print(f"\nrun ended {result.ended - sent[0]:.2f} s after the SIGINT")
    assert_ended_cleanly(result)
    assert result.statuses["leaves its page and stops the browser"] == "passed"
    assert result.statuses["waits on the stopped browser"] in ("error", "hook_error"), result.statuses
    # the interrupt ended the set-up's wait: no new page or browser was asked of the dead driver
    assert result.stderr.count("Nueva página creada para el escenario") == 1, result.stderr
    assert RELAUNCH not in result.stdout, result.stdout


CTRL_C_FEATURE = """
Feature: Ctrl-C that the project chose to handle

  Scenario: waits while Ctrl-C comes
    Given I open the form
    When the step waits on the browser while Ctrl-C comes
    And I send the name "dos"
    Then the form greets "dos"
"""

PROJECTS_HANDLER = """
import os
import signal

from vornex_framework.bdd_bridge import *  # noqa: F401,F403


def _noted(signum, frame):
    with open(os.path.join(os.environ["FAULT_SIGNALS"], "project-handler"), "w") as f:
        f.write("called")


signal.signal(signal.SIGINT, _noted)
"""


@pytest.mark.parametrize("how", ["ignored at start", "the project's handler"])
def test_a_sigint_the_project_handles_or_ignores_is_left_to_it(project, how):
    kept_project(project).feature(CTRL_C_FEATURE)
    if how == "the project's handler":
        project.environment(PROJECTS_HANDLER)
    sent = []

    result = project.run(
        on_request=sigint(False, sent), timeout=GUARD, sigint_ignored=how == "ignored at start"
    )

    output = result.stdout + result.stderr
    assert len(sent) == 1, output
    assert result.returncode == 0, output
    assert result.statuses == {"waits while Ctrl-C comes": "passed"}, output
    assert "ABORTED" not in output, output
    handler_called = (project.root / "signals" / "project-handler").exists()
    assert handler_called is (how == "the project's handler")


ABORT_FEATURE = """
Feature: A step that aborts the run itself

  Scenario: fails first
    Given I open the form
    When the step fails

  Scenario: aborts and goes on
    Given I open the form
    When the step aborts the run
    And I send the name "tres"
    Then the form greets "tres"
"""


def test_a_projects_own_abort_keeps_the_browser_and_the_retry_pass(project):
    with_interrupt_steps(kept_project(project)).feature(ABORT_FEATURE)

    result = project.run(extra_env={"RETRY_FAILED_SCENARIOS": "true"}, timeout=GUARD)

    output = result.stdout + result.stderr
    assert result.returncode == 1, output  # behave's verdict for an aborted run
    assert result.statuses == {"fails first": "failed", "aborts and goes on": "passed"}, output
    assert "Event loop is closed" not in output, output
    lines = result.lines()
    assert SKIPPED not in lines, result.stdout
    assert "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)" in lines, result.stdout
    assert "   Reintentando: fails first" in lines, result.stdout
