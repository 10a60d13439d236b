"""A behave project run in a subprocess over the framework's hooks, in real Chromium, and what the
test sees of that run's processes through /proc (importable as `fault.fault_kit`).

Every run carries an environment mark of its own, inherited by its Playwright driver and every
Chromium process below it, so that the test finds exactly the browsers its run launched (also
the helpers of a killed browser, which are re-parented away from the run) and nobody else's.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import uuid
from dataclasses import dataclass, field
from pathlib import Path

from support import LocalServer, QuietHandler, descendants, parent, pids_with_env, program

FORM = """<!doctype html><html><head><meta charset="utf-8"><title>Formulario</title></head><body>
<input id="name"> <button id="go" type="button">Enviar</button><p id="out"></p>
<script>document.getElementById("go").onclick = function () {
  document.getElementById("out").textContent = "Hola, " + document.getElementById("name").value;
};</script></body></html>"""

# Steps that every fault project offers; the site's address comes from FAULT_SITE.
STEPS = r'''
import os
import time

from behave import given, then, when
from playwright.sync_api import expect

import fault_signals


@given("I open the form")
def open_form(context):
    context.page.goto(os.environ["FAULT_SITE"] + "/fault/form.html")


@when('I send the name "{name}"')
def send_name(context, name):
    context.page.fill("#name", name)
    context.page.click("#go")


@then('the form greets "{name}"')
def greets(context, name):
    expect(context.page.locator("#out")).to_have_text("Hola, " + name)


@when("the step closes its page")
def close_page(context):
    context.page.close()


@when("the step closes its whole browser context")
def close_context(context):
    context.page.context.close()


@when("the browser is killed during this step")
def killed_during_step(context):
    fault_signals.request("during-step")  # the test kills the browser while the step waits on it
    context.page.wait_for_selector("#never-there", timeout=30000)
'''

# The project's side of the kill requests: it asks, the test process kills and answers.
SIGNALS = r'''
import os
import time


def request(name, wait=False):
    folder = os.environ["FAULT_SIGNALS"]
    with open(os.path.join(folder, "request-" + name), "w") as f:
        f.write(name)
    if not wait:
        return
    deadline = time.monotonic() + 30
    while not os.path.exists(os.path.join(folder, "done-" + name)):
        if time.monotonic() > deadline:
            raise RuntimeError("the test did not answer the request " + name)
        time.sleep(0.02)
'''

RELAUNCH = "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."

ENVIRONMENT = "from vornex_framework.bdd_bridge import *  # noqa: F401,F403\n"


def environment_requesting_after(tag: str, request: str) -> str:
    """The framework's hooks, where after_scenario of a scenario tagged `tag` asks the test for
    `request` once the framework's own after_scenario is done, and waits for the answer."""
    return f"""
from vornex_framework import bdd_bridge
from vornex_framework.bdd_bridge import *  # noqa: F401,F403

import fault_signals


def after_scenario(context, scenario):
    bdd_bridge.after_scenario(context, scenario)
    if "{tag}" in scenario.tags:
        fault_signals.request("{request}", wait=True)
"""


# Framework variables cleared for every run, besides the settings variables themselves.
OTHER_VARIABLES = (
    "BROWSER_USER_AGENT",
    "USER_AGENT",
    "HIDE_TRANSFORMERS_WARNINGS",
    "HIDE_HF_WARNINGS",
    "HIDE_BEHAVE_WARNINGS",
    "GENERATE_AI_REPORT",
    "GENERATE_AI_ANALYSIS_REPORT",
    "NIMBRA_ENABLED",
    "RUVO_TM_ENABLED",
    "AI_PROVIDER",
    "OLLAMA_HOST",
    "AI_PROVIDER_TIMEOUT",
    "LOCK_TIMEOUT",
)


def _settings_variables() -> set[str]:
    from vornex_framework.core.suite_runtime import FrameworkConfig

    # The settings keys, read without constructing (no .env search, no report).
    return {key.upper() for key in FrameworkConfig.__new__(FrameworkConfig)._load_config()}


class OllamaStandIn(LocalServer):
    """An AI service on 127.0.0.1 that speaks Ollama's generate endpoint: it counts the requests
    it gets, runs `meanwhile(number)` while it holds each one, then answers `answer`. A context
    manager; `settings` are the run's variables that send healing's requests to it."""

    def __init__(self, answer: str = "NO_MATCH", meanwhile=None):
        self.requests = 0
        model = self

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                model.requests += 1
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if meanwhile is not None:
                    meanwhile(model.requests)
                self.reply(200, json.dumps({"response": answer}).encode(), "application/json")

        super().__init__(Handler)
        self.settings = {"SELF_HEALING_ENABLED": "true", "AI_PROVIDER": "ollama", "OLLAMA_HOST": self.base}

    def __enter__(self) -> OllamaStandIn:
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --- processes, read from /proc -----------------------------------------------------------------


def browser_pids(root: int) -> list[int]:
    """Main processes of the browsers that the Playwright driver below root launched: Chromium
    processes whose parent is not itself Chromium."""
    return [
        pid
        for pid in descendants(root)
        if "chrom" in program(pid) and (up := parent(pid)) is not None and "chrom" not in program(up)
    ]


def own_drivers(root: int) -> list[int]:
    """The Playwright drivers below root."""
    drivers = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"run-driver" in f.read().split(b"\0"):
                    drivers.append(pid)
        except OSError:
            continue
    return drivers


def marked_chromium(mark: str) -> list[int]:
    """Live Chromium processes carrying the environment mark, orphans included."""
    return [pid for pid in pids_with_env(mark, "1") if "chrom" in program(pid)]


def wait_until(condition, timeout: float = 15.0, step: float = 0.05) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


# --- the project and its runs -------------------------------------------------------------------


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    statuses: dict[str, str] = field(default_factory=dict)  # scenario name -> behave's status
    left_behind: list[int] = field(default_factory=list)  # marked Chromium still alive after the run
    mark: str = ""  # the environment mark of the run's processes
    ended: float = 0.0  # time.monotonic() when behave had exited

    def lines(self) -> list[str]:
        return self.stdout.splitlines()


class Project:
    """features/ with the steps above, an environment (the framework's hooks unless told
    otherwise) and the feature files a test writes."""

    def __init__(self, root: Path, site_base: str, environment: str = ENVIRONMENT):
        self.root = root
        self.site_base = site_base
        self.features = root / "features"
        (self.features / "steps").mkdir(parents=True)
        (self.features / "steps" / "fault_steps.py").write_text(STEPS, encoding="utf-8")
        (root / "lib").mkdir()
        (root / "lib" / "fault_signals.py").write_text(SIGNALS, encoding="utf-8")
        (root / "signals").mkdir()
        self.environment(environment)

    def environment(self, text: str) -> None:
        (self.features / "environment.py").write_text(textwrap.dedent(text), encoding="utf-8")

    def feature(self, text: str, name: str = "fault.feature") -> None:
        (self.features / name).write_text(textwrap.dedent(text), encoding="utf-8")

    def env(self, extra: dict | None = None) -> tuple[dict, str]:
        clear = _settings_variables() | set(OTHER_VARIABLES)
        env = {k: v for k, v in os.environ.items() if k not in clear and not k.startswith("SELF_HEALING_")}
        mark = f"VORNEX_FAULT_RUN_{uuid.uuid4().hex[:12]}"
        env.update(
            {
                "HEADLESS": "true",
                mark: "1",
                "FAULT_SITE": self.site_base,
                "FAULT_SIGNALS": str(self.root / "signals"),
                # lib/ for the project's helpers, tests/ so that an environment may use this module too
                "PYTHONPATH": os.pathsep.join(
                    p
                    for p in (
                        str(self.root / "lib"),
                        str(Path(__file__).resolve().parents[1]),
                        os.environ.get("PYTHONPATH"),
                    )
                    if p
                ),
            }
        )
        env.update(extra or {})
        return env, mark

    def run(
        self,
        extra_env: dict | None = None,
        on_request=None,
        timeout: float = 90,
        own_group: bool = False,
        sigint_ignored: bool = False,
    ) -> Result:
        """Runs behave over the project; on_request(name, pid_of_behave) answers the project's
        requests (fault_signals.request) while the run goes on. With own_group, behave leads a
        process group of its own (its pid is the group's id), as a terminal's foreground job does.
        With sigint_ignored, behave starts with SIGINT ignored, as a shell without job control
        starts a job with `&`."""
        env, mark = self.env(extra_env)
        results = self.root / "results.json"
        results.unlink(missing_ok=True)
        command = [
            sys.executable,
            "-m",
            "behave",
            "--no-color",
            "--no-capture",
            "-f",
            "json",
            "-o",
            str(results),
            "features",
        ]
        out, err = self.root / "stdout.txt", self.root / "stderr.txt"
        handled = set()
        with open(out, "w", encoding="utf-8") as stdout, open(err, "w", encoding="utf-8") as stderr:
            proc = subprocess.Popen(
                command,
                cwd=self.root,
                env=env,
                stdout=stdout,
                stderr=stderr,
                process_group=0 if own_group else None,
                preexec_fn=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if sigint_ignored else None,
            )
            try:
                deadline = time.monotonic() + timeout
                while proc.poll() is None:
                    if time.monotonic() > deadline:
                        raise AssertionError(f"behave did not finish in {timeout} s")
                    for request in sorted((self.root / "signals").glob("request-*")):
                        name = request.name[len("request-") :]
                        if name not in handled and on_request is not None:
                            handled.add(name)
                            on_request(name, proc.pid)
                            (self.root / "signals" / f"done-{name}").write_text("done")
                    time.sleep(0.02)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
                ended = time.monotonic()
        statuses = {}
        if results.exists() and results.stat().st_size:
            for feature in json.loads(results.read_text(encoding="utf-8")):
                for element in feature.get("elements", []):
                    if element.get("type") == "scenario":
                        statuses[element["name"]] = element["status"]
        wait_until(lambda: not marked_chromium(mark), timeout=10)
        return Result(
            proc.returncode,
            out.read_text(encoding="utf-8"),
            err.read_text(encoding="utf-8"),
            statuses,
            marked_chromium(mark),
            mark,
            ended,
        )
