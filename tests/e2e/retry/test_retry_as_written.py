"""The end-of-run retry over the framework's own hooks, in real behave runs and real Chromium: a
failed scenario runs again as it was written (its Background steps, the feature's and its rule's,
its tables and doc strings, its outline row's values), with the `mobile` viewport its tags give it,
and under the resource locks its tags name, which another run may hold meanwhile."""

from __future__ import annotations

import json
from concurrent.futures import ThreadPoolExecutor

import pytest

from fault.fault_kit import FORM, Project
from support import turns

pytestmark = pytest.mark.browser

R60 = "=" * 60

# What a step saw goes to notes/<name>.jsonl, one line per run of the step, so the test compares
# the first run with the re-run. Shared files of the two-run case live in SHARED.
STEPS = r'''
import json
import os
import time
from pathlib import Path

from behave import step, use_step_matcher

NOTES = Path(os.environ["FAULT_SIGNALS"]).parent / "notes"


def note(name, value):
    NOTES.mkdir(exist_ok=True)
    with open(NOTES / f"{name}.jsonl", "a", encoding="utf-8") as fh:
        fh.write(json.dumps(value) + "\n")


@step('run "{key}" fails {times:d} time(s)')
def fails_a_number_of_times(context, key, times):
    counter = NOTES.parent / f"runs_{key}.txt"
    runs = int(counter.read_text()) if counter.exists() else 0
    counter.write_text(str(runs + 1))
    assert runs >= times, f"fallo {runs + 1} de {key}"


@step("the fruits are eaten")
def eat(context):
    fruits = [row["fruit"] for row in context.table or []]
    note("fruits", fruits)
    for fruit in fruits:
        assert fruit != "pear", "no le gustan las peras"


@step("the doc string is noted")
def doc_string(context):
    note("doc", context.text)
    assert context.text is not None, "sin doc string"


@step('the page opens "{title}"')
def open_titled(context, title):
    context.page.set_content(f"<title>{title}</title><p>{title}</p>")


@step('the page shows "{title}"')
def shows(context, title):
    seen = context.page.title()
    note("title", seen)
    assert seen == title, f"la página muestra {seen!r}"


@step('"{item}" goes in the basket')
def into_basket(context, item):
    if item == "feature":
        context.basket = []
    context.basket.append(item)


@step('the basket holds "{items}"')
def basket_holds(context, items):
    basket = getattr(context, "basket", None)
    note("basket", basket)
    assert basket is not None and ",".join(basket) == items, f"la cesta tiene {basket}"


@step("the page is {width:d} by {height:d}")
def page_size(context, width, height):
    seen = context.page.evaluate("[window.innerWidth, window.innerHeight]")
    note("size", seen)
    assert seen == [width, height], f"la página mide {seen}"


@step('the row\'s fruit is "{fruit}"')
def row_fruit(context, fruit):
    listed = [row["fruit"] for row in context.table or []]
    note("row", [fruit, listed, context.text])
    assert listed == [fruit] and context.text == f"una {fruit}", f"{listed} {context.text!r}"


@step("the step always fails")
def always_fails(context):
    assert False, "siempre falla"


@step("a soft check holds")
def soft_check_holds(context):
    context.soft_assert(True, "fine")


@step('the soft check "{key}" fails from its second run')
def soft_check(context, key):
    counter = NOTES.parent / f"soft_{key}.txt"
    runs = int(counter.read_text()) if counter.exists() else 0
    counter.write_text(str(runs + 1))
    context.soft_assert(runs == 0, f"suave {key}")


@step('the re-run of "{key}" is interrupted')
def interrupted_rerun(context, key):
    counter = NOTES.parent / f"runs_{key}.txt"
    runs = int(counter.read_text()) if counter.exists() else 0
    counter.write_text(str(runs + 1))
    assert runs > 0, f"fallo {runs + 1} de {key}"
    raise KeyboardInterrupt


SHARED = Path(os.environ.get("SHARED", "."))


def wait_for(marker):
    deadline = time.monotonic() + 60
    while not (SHARED / marker).exists():
        assert time.monotonic() < deadline, f"nadie escribió {marker}"
        time.sleep(0.01)


@step('the marker "{marker}" is written')
def write_marker(context, marker):
    (SHARED / marker).write_text(marker)


@step('the marker "{marker}" appears')
def marker_appears(context, marker):
    wait_for(marker)


@step('"{who}" uses the resource')
def use(context, who):
    with open(SHARED / "log", "a") as f:
        f.write(f"enter {who}\n")
    time.sleep(0.05)
    with open(SHARED / "log", "a") as f:
        f.write(f"exit {who}\n")


@step('"{who}" holds the resource until "{marker}" appears')
def hold(context, who, marker):
    with open(SHARED / "log", "a") as f:
        f.write(f"enter {who}\n")
    (SHARED / f"{who}-holds").write_text(who)
    wait_for(marker)
    # Time enough for the other run to reach the resource, if nothing kept it waiting.
    time.sleep(1.5)
    with open(SHARED / "log", "a") as f:
        f.write(f"exit {who}\n")


use_step_matcher("re")


@step(r'the value of "x" is (?P<value>.*)')
def value_of_x(context, value):
    note("value", value)


use_step_matcher("parse")
'''

DOC = '{\n  "fruta": "pera"\n}\n""" not the end\n| not a table |\n\n# not a comment'

CASES = {
    "table": (
        """
        Feature: Tabla
          Scenario: Come fruta
            Given the fruits are eaten
              | fruit      |
              | apple      |
              | kiwi\\|lime |
              | pear       |
        """,
        "fruits",
        ["apple", "kiwi|lime", "pear"],
    ),
    "doc string": (
        """
        Feature: Doc string
          Scenario: Anota el texto
            Given the doc string is noted
              '''
              {
                "fruta": "pera"
              }
              \"\"\" not the end
              | not a table |

              # not a comment
              '''
            Then run "D" fails 1 time(s)
        """,
        "doc",
        DOC,
    ),
    "Background": (
        """
        Feature: Background
          Background:
            Given the page opens "tienda"

          Scenario: Mira la tienda
            Then the page shows "tienda"
            And run "B" fails 1 time(s)
        """,
        "title",
        "tienda",
    ),
    "Rule Background": (
        """
        Feature: Rule
          Background:
            Given "feature" goes in the basket

          Rule: Con su propio Background
            Background:
              Given "rule" goes in the basket

            Scenario: Llena la cesta
              Then the basket holds "feature,rule"
              And run "R" fails 1 time(s)
        """,
        "basket",
        ["feature", "rule"],
    ),
    "@mobile": (
        """
        Feature: Móvil
          @mobile
          Scenario: Pantalla pequeña
            Then the page is 375 by 667
            And run "M" fails 1 time(s)
        """,
        "size",
        [375, 667],
    ),
    "outline row": (
        """
        Feature: Outline
          Scenario Outline: Fila <fruit>
            Given the row's fruit is "<fruit>"
              \"\"\"
              una <fruit>
              \"\"\"
              | fruit   |
              | <fruit> |
            Then run "<key>" fails 1 time(s)

            Examples:
              | fruit | key |
              | kiwi  | K   |
              | lime  | L   |
        """,
        "row",
        None,  # per row, below
    ),
}

PASSES = ["   OK: Pasó en reintento 1"]
# behave's sub-step report, cut to 100 characters, runs over three console lines.
STILL_FAILS = [
    *(
        "      ASSERT: "
        + (
            "FAILED SUB-STEP: Given the fruits are eaten\nSubstep info: ASSERT FAILED: no le gustan las peras\n"
            "Traceback (of failed substep):\n"
        )[:100]
    ).split("\n"),
    "   ERROR: Sigue fallando",
]


@pytest.fixture
def project(tmp_path, site) -> Project:
    site.add("/fault/form.html", FORM)
    project = Project(tmp_path / "project", site.base)
    (project.features / "steps" / "retry_steps.py").write_text(STEPS, encoding="utf-8")
    return project


def notes(project: Project, name: str) -> list:
    path = project.root / "notes" / f"{name}.jsonl"
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def retry_report(lines: list[str]) -> list[str]:
    """The retry report: from the empty line before its first ruler to the empty line after its last."""
    header = next(i for i, line in enumerate(lines) if line.startswith("REINTENTOS: "))
    closing = lines.index(R60, header + 3)
    return lines[header - 2 : closing + 2]


@pytest.mark.parametrize("case", CASES)
def test_a_failed_scenario_runs_again_as_it_was_written(project, case):
    feature, note_name, seen = CASES[case]
    project.feature(feature)
    result = project.run({"RETRY_FAILED_SCENARIOS": "true"})

    # behave's verdict is its own: every scenario failed on its first run.
    assert result.returncode == 1, result.stdout + result.stderr
    assert set(result.statuses.values()) == {"failed"}, result.statuses
    names = list(result.statuses)
    report = retry_report(result.lines())
    body = []
    for name in names:
        body += ["", "   Reintentando: " + name, *(STILL_FAILS if case == "table" else PASSES)]
    ending = [] if case == "table" else ["", "OK: ¡Todos los escenarios pasaron en el reintento 1!"]
    summary = ["", "ERROR: 1 escenario(s) siguen fallando después de 1 reintento(s):", "   - Come fruta"]
    assert report == [
        "",
        R60,
        f"REINTENTOS: {len(names)} escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 1",
        R60,
        "",
        "Reintento 1/1...",
        f"   Escenarios a reintentar: {len(names)}",
        *body,
        *(summary if case == "table" else ending),
        R60,
        "",
    ], result.stdout

    # The re-run saw what the first run saw.
    if case == "outline row":
        assert notes(project, note_name) == [
            ["kiwi", ["kiwi"], "una kiwi"],
            ["lime", ["lime"], "una lime"],
            ["kiwi", ["kiwi"], "una kiwi"],
            ["lime", ["lime"], "una lime"],
        ]
    else:
        assert notes(project, note_name) == [seen, seen]


# Run A's locked scenario fails, then A waits until run B holds the lock before it ends; B keeps
# the lock until A is about to retry (or, with a short LOCK_TIMEOUT, until A has ended).
FEATURE_A = """
Feature: Run A
  @lock:res
  Scenario: A usa el recurso
    Given "A" uses the resource
    Then run "A" fails 1 time(s)

  Scenario: A espera a B
    Given the marker "A-first-done" is written
    And the marker "B-holds" appears
    And the marker "A-leaving" is written
"""

FEATURE_B = """
Feature: Run B
  Scenario: B espera a A
    Given the marker "A-first-done" appears

  @lock:res
  Scenario: B tiene el recurso
    Given "B" holds the resource until "{release}" appears
"""

LOCK_ERROR = (
    "ERROR: No se pudieron adquirir los locks de recurso del escenario 'A usa el recurso'. "
    "Revisa LOCK_TIMEOUT o los escenarios que mantienen el recurso ocupado."
)


@pytest.mark.parametrize(
    "lock_timeout, release, retry_lines, holders",
    [
        # A's re-run waits for B's lock, then runs.
        ("60", "A-leaving", PASSES, ["A", "B", "A"]),
        # A's re-run cannot have the lock in time: it fails with the lock's own message.
        (
            "1",
            "A-ended",
            ["      ERROR: " + LOCK_ERROR.removeprefix("ERROR: ")[:100], "   ERROR: Sigue fallando"],
            ["A", "B"],
        ),
    ],
)
def test_retry_takes_the_scenarios_locks_while_another_run_holds_them(
    project, tmp_path, site, lock_timeout, release, retry_lines, holders
):
    shared = tmp_path / "shared"
    (shared / "tmp").mkdir(parents=True)
    other = Project(tmp_path / "other", site.base)
    (other.features / "steps" / "retry_steps.py").write_text(STEPS, encoding="utf-8")
    project.feature(FEATURE_A)
    other.feature(FEATURE_B.format(release=release))
    env = {"SHARED": str(shared), "TMPDIR": str(shared / "tmp"), "LOCK_TIMEOUT": lock_timeout}

    with ThreadPoolExecutor(2) as pool:
        run_b = pool.submit(other.run, env)
        run_a = project.run({**env, "RETRY_FAILED_SCENARIOS": "true"})
        (shared / "A-ended").write_text("A")
        run_b = run_b.result()

    assert run_b.returncode == 0, run_b.stdout + run_b.stderr
    assert run_a.statuses == {"A usa el recurso": "failed", "A espera a B": "passed"}, run_a.stdout
    lines = run_a.lines()
    start = lines.index("   Reintentando: A usa el recurso")
    assert lines[start + 1 : start + 1 + len(retry_lines)] == retry_lines, run_a.stdout
    # One holder at a time (turns raises on an overlap), in this order.
    assert turns((shared / "log").read_text()) == holders


def sub_step_report(outcome: str, step: str, info: str) -> list[str]:
    """The console lines of a re-run that failed: behave's sub-step report cut to 100 characters,
    which runs on past its first line into the traceback."""
    full = f"{outcome} SUB-STEP: {step}\nSubstep info: {info}\nTraceback (of failed substep):\n"
    return ("      ASSERT: " + full[:100]).split("\n")


ALL_PASSED = ["", "OK: ¡Todos los escenarios pasaron en el reintento 1!"]
SKIPPED = "REINTENTOS omitidos: la ejecución fue interrumpida"

# Each case: its feature, the console lines of its scenarios' re-runs (after the attempt's count
# line), the end of the report before its closing ruler, and what the steps noted.
VERDICTS = {
    # The re-run gets soft_assert as every scenario does: it passes when its checks hold ...
    "soft assertion holds": (
        """
        Feature: Suave
          Scenario: Comprueba sin parar
            Given a soft check holds
            And run "A" fails 1 time(s)
        """,
        ["", "   Reintentando: Comprueba sin parar", "   OK: Pasó en reintento 1"],
        ALL_PASSED,
        {},
    ),
    # ... and a soft failure in the re-run is printed and counted, and is no pass.
    "soft failure in the re-run": (
        """
        Feature: Suave
          Scenario: Falla suave al reintentar
            Given the soft check "B" fails from its second run
            And run "B" fails 1 time(s)
        """,
        [
            "",
            "   Reintentando: Falla suave al reintentar",
            "AVISO: SOFT ASSERTIONS: 1 fallo(s) en el escenario 'Falla suave al reintentar':",
            '   - suave B (paso: the soft check "B" fails from its second run)',
            "   ERROR: Sigue fallando",
        ],
        [
            "",
            "ERROR: 1 escenario(s) siguen fallando después de 1 reintento(s):",
            "   - Falla suave al reintentar",
        ],
        {},
    ),
    # An empty last cell leaves a blank at the end of the step, which a line of text would lose.
    "empty last cell": (
        """
        Feature: Celda vacía
          Scenario Outline: Valor vacío <key>
            Given the value of "x" is <value>
            Then run "<key>" fails 1 time(s)

            Examples:
              | value | key |
              |       | E   |
        """,
        ["", "   Reintentando: Valor vacío E -- @1.1 ", "   OK: Pasó en reintento 1"],
        ALL_PASSED,
        {"value": ["", ""]},
    ),
    # Doc string lines that begin with both kinds of quotes: no delimiter carries them as text.
    "doc string with both quotes": (
        """
        Feature: Comillas
          Scenario Outline: Ambas comillas <a>
            Given the doc string is noted
              \"\"\"
              <a>
              <b>
              \"\"\"
            Then the step always fails

            Examples:
              | a    | b    |
              | \"\"\"x | '''y |
        """,
        [
            "",
            '   Reintentando: Ambas comillas """x -- @1.1 ',
            *sub_step_report("FAILED", "Then the step always fails", "ASSERT FAILED: siempre falla"),
            "   ERROR: Sigue fallando",
        ],
        [
            "",
            "ERROR: 1 escenario(s) siguen fallando después de 1 reintento(s):",
            '   - Ambas comillas """x -- @1.1 ',
        ],
        {"doc": ["\"\"\"x\n'''y"] * 2},
    ),
    # A step that raises KeyboardInterrupt in its re-run ends the pass as Ctrl-C does.
    "interrupt in a re-run": (
        """
        Feature: Interrumpe
          Scenario: Se interrumpe al reintentar
            Given the re-run of "I" is interrupted

          Scenario: No se reintenta
            Given run "N" fails 1 time(s)
        """,
        [
            "",
            "   Reintentando: Se interrumpe al reintentar",
            *sub_step_report(
                "ERROR", 'Given the re-run of "I" is interrupted', "ABORTED: By user (KeyboardInterrupt)."
            ),
            "   ERROR: Sigue fallando",
        ],
        [SKIPPED],
        {},
    ),
}


@pytest.mark.parametrize("case", VERDICTS)
def test_a_rerun_gives_the_verdict_of_the_steps_as_written(project, case):
    feature, reruns, ending, noted = VERDICTS[case]
    project.feature(feature)
    result = project.run({"RETRY_FAILED_SCENARIOS": "true"})

    output = result.stdout + result.stderr
    assert result.returncode == 1, output
    assert set(result.statuses.values()) == {"failed"}, result.statuses
    count = len(result.statuses)
    assert retry_report(result.lines()) == [
        "",
        R60,
        f"REINTENTOS: {count} escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 1",
        R60,
        "",
        "Reintento 1/1...",
        f"   Escenarios a reintentar: {count}",
        *reruns,
        *ending,
        R60,
        "",
    ], output
    for name, seen in noted.items():
        assert notes(project, name) == seen
    # A soft failure of the re-run is counted in the run's summary, as a scenario's is.
    soft_summary = "AVISO: SOFT ASSERTIONS: 1 escenario(s) fallaron"
    assert (soft_summary in result.lines()) == (case == "soft failure in the re-run"), output
    if case == "interrupt in a re-run":
        # The rest of the run ends as after Ctrl-C: behave's own aborted ending, the second
        # scenario not re-run, and nothing of the run's browser left.
        assert "ABORTED: By user." in result.lines(), output
        assert (project.root / "runs_N.txt").read_text() == "1", output
        assert result.left_behind == [], output
