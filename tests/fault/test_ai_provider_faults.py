"""The AI provider hanging or failing while a selector is healed in a real run: the heal gives
nothing back within the provider's bounded time-out, and the run goes on."""

from __future__ import annotations

import json
import os
import signal
import socket
import threading
import time

import pytest

from support import LocalServer, QuietHandler, silent_resolver

pytestmark = pytest.mark.browser

TIMEOUT = 0.5  # AI_PROVIDER_TIMEOUT, seconds per request
RETRIES = 1  # SELF_HEALING_MAX_RETRIES: at most two requests per heal

HEAL_STEPS = r'''
import time

from behave import when


@when('a selector that finds nothing is healed as "{element}"')
def heal(context, element):
    started = time.monotonic()
    healing = context.element_locator.healing_context  # what before_step handed the locator
    found = context.locator_repair.attempt_heal(
        context.page, "#boton-que-ya-no-existe", element, healing["action_context"],
        step_text=healing["step_text"], scenario_name=healing["scenario_name"],
        feature_name=healing["feature_name"])
    print(f"HEAL {found!r} {time.monotonic() - started:.2f}")
    assert found is None
'''

FEATURE = """
Feature: Healing with a provider in trouble

  Scenario: a heal that gets no answer
    Given I open the form
    When a selector that finds nothing is healed as "go"
    And I send the name "uno"
    Then the form greets "uno"

  Scenario: the run goes on
    Given I open the form
    When I send the name "dos"
    Then the form greets "dos"
"""


MODEL_HOST = "ai-model.test"

# A steps module whose resolver never answers for the model's host name; as the lookup begins it
# asks the test for an interrupt, which only the interrupt test answers.
NO_RESOLVER = "import fault_signals\n" + silent_resolver(MODEL_HOST, 'fault_signals.request("interrupt")')


class TroubledModel(LocalServer):
    """An Ollama-shaped endpoint on 127.0.0.1 that hangs, fails with HTTP 500 or answers
    something that is not JSON; `requests` counts the prompts it received."""

    def __init__(self, how: str):
        self.requests = 0
        self.release = threading.Event()
        model = self

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                model.requests += 1
                if how == "hangs":
                    model.release.wait(30)
                    return
                if how == "fails":
                    self.reply(500, b"upstream exploded")
                else:
                    self.reply(200, b"<html>not json</html>")

        super().__init__(Handler)

    def close(self):
        self.release.set()
        super().close()


def refused_url() -> str:
    """An address of 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


@pytest.mark.parametrize("how", ["hangs", "fails", "not json", "refused", "lookup hangs"])
def test_heal_gives_nothing_and_the_run_goes_on(project, how):
    model = TroubledModel(how) if how in ("hangs", "fails", "not json") else None
    host = model.base if model else refused_url()
    try:
        (project.features / "steps" / "heal_steps.py").write_text(HEAL_STEPS, encoding="utf-8")
        if how == "lookup hangs":
            (project.features / "steps" / "resolver_steps.py").write_text(NO_RESOLVER, encoding="utf-8")
            host = f"http://{MODEL_HOST}:11434"
        project.feature(FEATURE)
        result = project.run(
            {
                "SELF_HEALING_ENABLED": "true",
                "SELF_HEALING_MAX_RETRIES": str(RETRIES),
                "AI_PROVIDER": "ollama",
                "OLLAMA_HOST": host,
                "AI_PROVIDER_TIMEOUT": str(TIMEOUT),
            }
        )
    finally:
        if model is not None:
            model.close()

    assert result.statuses == {"a heal that gets no answer": "passed", "the run goes on": "passed"}, (
        result.stdout + result.stderr
    )
    [heal] = [line for line in result.lines() if line.startswith("HEAL ")]
    _, found, seconds = heal.split()
    assert found == "None"
    # Bounded by the time-out of each request (the default of 30 s would have ended the test).
    assert float(seconds) < (RETRIES + 1) * TIMEOUT + 5, heal
    if model is not None:
        assert 1 <= model.requests <= RETRIES + 1
    assert result.left_behind == []


KEY = "sk-SECRET-e2e-4242"


class LeakyService(LocalServer):
    """An OpenAI-shaped endpoint that first redirects to another host, then fails with HTTP 500
    echoing the request's headers; `other` records whatever reaches the other host."""

    def __init__(self):
        self.requests = 0
        self.other: list[dict] = []
        service = self

        class Other(QuietHandler):
            def record(self):
                service.other.append(dict(self.headers))
                self.reply(200, b'{"choices": [{"message": {"content": "#evil"}}]}', "application/json")

            do_GET = do_POST = record  # noqa: N815 (http.server's names)

        self.elsewhere = LocalServer(Other)

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                service.requests += 1
                if service.requests == 1:
                    self.send_response(302)
                    self.send_header("Location", service.elsewhere.base + "/chat/completions")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.reply(500, json.dumps({"error": "boom", "seen": dict(self.headers)}).encode())

        super().__init__(Handler)

    def close(self):
        self.elsewhere.close()
        super().close()


LEAKY_FEATURE = """
Feature: Healing with a provider that would leak the key

  Scenario: two heals that get no answer
    Given I open the form
    When a selector that finds nothing is healed as "go"
    And a selector that finds nothing is healed as "send"
    And I send the name "uno"
    Then the form greets "uno"
"""


def test_key_goes_to_no_other_host_and_into_no_output_or_file(project):
    service = LeakyService()
    try:
        (project.features / "steps" / "heal_steps.py").write_text(HEAL_STEPS, encoding="utf-8")
        project.feature(LEAKY_FEATURE)
        result = project.run(
            {
                "SELF_HEALING_ENABLED": "true",
                "SELF_HEALING_MAX_RETRIES": "1",
                "AI_PROVIDER": "openai",
                "OPENAI_API_KEY": KEY,
                "OPENAI_BASE_URL": service.base,
                "AI_PROVIDER_TIMEOUT": "10",
            }
        )
    finally:
        service.close()

    output = result.stdout + result.stderr
    assert result.statuses == {"two heals that get no answer": "passed"}, output
    assert service.other == []
    assert service.requests == 4  # the redirect, then one 500 asked again twice
    assert "openai: HTTP 302: redirección no seguida" in output
    assert "openai: HTTP 500: " in output and "Bearer ***" in output
    assert KEY not in output
    leaking = [p for p in project.root.rglob("*") if p.is_file() and KEY.encode() in p.read_bytes()]
    assert leaking == []


INTERRUPTED_FEATURE = """
Feature: Ctrl-C while a heal waits for the model's host name

  Scenario: a heal that is interrupted
    Given I open the form
    When a selector that finds nothing is healed as "go"

  Scenario: not started
    Given I open the form
"""


def test_one_sigint_during_the_lookup_of_a_heal_ends_the_run(project):
    (project.features / "steps" / "heal_steps.py").write_text(HEAL_STEPS, encoding="utf-8")
    (project.features / "steps" / "resolver_steps.py").write_text(NO_RESOLVER, encoding="utf-8")
    project.feature(INTERRUPTED_FEATURE)
    sent = []

    def interrupt(name, behave_pid):
        time.sleep(0.3)  # into the wait for the lookup
        sent.append(time.monotonic())
        os.kill(behave_pid, signal.SIGINT)

    # A limit far above the hang guard of the run: only the interrupt can end the heal in time.
    result = project.run(
        {
            "SELF_HEALING_ENABLED": "true",
            "AI_PROVIDER": "ollama",
            "OLLAMA_HOST": f"http://{MODEL_HOST}:11434",
            "AI_PROVIDER_TIMEOUT": "300",
        },
        on_request=interrupt,
        timeout=45,
    )

    output = result.stdout + result.stderr
    assert len(sent) == 1, output
    print(f"\nSIGINT during the lookup of a heal: run ended {result.ended - sent[0]:.2f} s later")
    assert result.returncode == 1, output
    assert "ABORTED: By user." in result.lines(), output
    assert not [line for line in result.lines() if line.startswith("HEAL ")], output
    assert result.statuses.get("not started") != "passed", result.statuses
    assert result.left_behind == []
