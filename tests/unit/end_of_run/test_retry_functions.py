"""auto_after_all, _ensure_browser_for_retry and _execute_retry with fakes of the run context,
the page, the resource-lock manager and behave's execute_steps: the Salesforce shutdown, the retry
settings, the text of the re-run steps (read back by behave's own parser), the locks and the
`mobile` viewport of a re-run, the error lines and the restore of context.feature."""

from __future__ import annotations

import types

import pytest
from behave.model import Table, Text
from behave.parser import parse_feature

from vornex_framework.core import resource_lock_manager, suite_runtime

R60 = "=" * 60


class Ctx:
    """A run context that records the attributes set on it, in order."""

    def __init__(self, **attrs):
        self.__dict__["sets"] = []
        self.__dict__.update(attrs)

    def __setattr__(self, name, value):
        self.sets.append(name)
        self.__dict__[name] = value


class Page:
    def __init__(self, events, name="p1", goto_error=None, close_error=None):
        self.events, self.name, self.goto_error, self.close_error = events, name, goto_error, close_error

    def goto(self, url):
        self.events.append(f"{self.name}.goto {url}")
        if self.goto_error:
            raise self.goto_error

    def close(self):
        self.events.append(f"{self.name}.close")
        if self.close_error:
            raise self.close_error

    def __repr__(self):
        return self.name


class Config:
    def __init__(self, events, browser="browser", setup_error=None, page_error=None):
        self.events, self.browser, self.setup_error, self.page_error = (
            events,
            browser,
            setup_error,
            page_error,
        )

    def setup_playwright(self):
        self.events.append("setup_playwright")
        if self.setup_error:
            raise self.setup_error
        self.browser = "relaunched"
        return self.browser

    def create_page(self):
        self.events.append("create_page")
        if self.page_error:
            raise self.page_error
        return Page(self.events, name=f"p{self.events.count('create_page') + 1}")


class Variables:
    def __init__(self, events, error=None):
        self.events, self.error = events, error

    def clear_scenario_variables(self):
        self.events.append("clear_scenario_variables")
        if self.error:
            raise self.error


def step(keyword, name, **extra):
    return types.SimpleNamespace(keyword=keyword, name=name, **extra)


def run_context(events, error=None, **attrs):
    """A context whose execute_steps records the text and the feature it was given."""
    ctx = Ctx(
        feature="original feature",
        page=Page(events),
        framework_config=Config(events),
        variable_manager=Variables(events),
        **attrs,
    )

    def execute_steps(text):
        events.append(("execute_steps", text, ctx.feature))
        if error:
            raise error
        return True

    ctx.__dict__["execute_steps"] = execute_steps
    return ctx


def lines(capsys):
    return capsys.readouterr().out.split("\n")[:-1]


SCENARIO = types.SimpleNamespace(
    feature="scenario feature",
    steps=[
        step("Given ", "a page"),
        step("\tWhen  ", "I type  \"ñandú\"  ", table=Table(["a", "b"], rows=[["1", "2"]])),
        step(" And", "it shows", text=Text("doc string\n  indented")),
        step("But", "nothing else"),
    ],
)


# -- _execute_retry ------------------------------------------------------------------------------


def test_rerun_gets_the_steps_as_written_and_restores_the_feature(capsys):
    events = []
    ctx = run_context(events)
    scenario = types.SimpleNamespace(**vars(SCENARIO), background_steps=[step("Given", "a background")])
    assert suite_runtime._execute_retry(ctx, scenario, None) is True
    text = (
        "Given a background\n"
        "Given a page\n"
        'When I type  "ñandú"  \n'
        "  | a | b |\n"
        "  | 1 | 2 |\n"
        "And it shows\n"
        '"""\n'
        "doc string\n"
        "  indented\n"
        '"""\n'
        "But nothing else\n"
    )
    assert events == [
        "p1.goto about:blank",
        "clear_scenario_variables",
        ("execute_steps", text, "scenario feature"),
    ]
    assert ctx.feature == "original feature"
    assert lines(capsys) == []


CELLS = ["a|b", "a\\|b", "\\", "x\\", "|", "||", "\\|", "# no comment", '"""', "ñ|🙂"]
DOC_STRINGS = [
    "",
    "\n",
    "a\n\n  b",
    '  """ inside',
    "\t''' other quotes",
    "# kept",
    "| no table",
    "Given no step",
]


@pytest.mark.parametrize("doc", DOC_STRINGS)
def test_tables_and_doc_strings_read_back_as_behave_had_them(doc):
    """behave's own parser, the one execute_steps uses, reads the text back into the same steps."""
    events = []
    ctx = run_context(events)
    table = Table(["h", *CELLS], rows=[[*CELLS, "v"]])
    steps = [
        step("Given", "a table", table=table),
        step("And", "a doc string", text=Text(doc)),
        step("*", "both", table=Table(["x"], rows=[["1"]]), text=Text(doc)),
        step("But", "none"),
    ]
    assert suite_runtime._execute_retry(ctx, types.SimpleNamespace(feature="f", steps=steps), None) is True
    (text,) = [e[1] for e in events if isinstance(e, tuple)]
    parser = parse_feature("Feature: F\n  Scenario: S\n    Given x\n").parser
    parsed = parser.parse_steps(text)
    assert [(s.keyword, s.name) for s in parsed] == [(s.keyword, s.name) for s in steps]
    assert parsed[0].table.headings == table.headings
    assert [r.cells for r in parsed[0].table.rows] == [r.cells for r in table.rows]
    assert [s.text for s in parsed] == [None, doc, doc, None]
    assert [s.table is None for s in parsed] == [False, True, False, True]


DQ, SQ = '"' * 3, "'" * 3
OUTLINE = f"""Feature: F
  Scenario Outline: S <a>
    Given the value is <a>
    And a doc string
      {DQ}
      <b>
      <c>
      {DQ}

    Examples:
      | a | b    | c    |
      | 1 | x    | y    |
      |   | x    | y    |
      | 2 | {DQ}x | {SQ}y |
"""


@pytest.mark.parametrize("row, reads_back", [(0, True), (1, False), (2, False)])
def test_steps_the_text_cannot_carry_are_not_handed_to_execute_steps(capsys, row, reads_back):
    """A text that the feature's own parser does not read back into the scenario's steps (an
    empty last cell, a doc string with lines of both quotes) is never run; without behave's runner
    to run the steps themselves, the re-run fails with its line."""
    scenario = parse_feature(OUTLINE).scenarios[0].scenarios[row]
    events = []
    ctx = run_context(events)
    assert suite_runtime._execute_retry(ctx, scenario, None) is reads_back
    assert [e[0] for e in events if isinstance(e, tuple)] == (["execute_steps"] if reads_back else [])
    assert lines(capsys) == (
        []
        if reads_back
        else ["      AVISO: Los steps del escenario no se pueden reintentar tal como se escribieron"]
    )


class LockManager:
    """Stands in for ResourceLockManager: records what it is asked, obtains what `free` allows."""

    events: list = []
    free = True

    def __init__(self, logger=None):
        self.events.append(("manager", logger))

    def acquire_for_scenario(self, scenario):
        self.events.append(("acquire", scenario.name))
        return self.free

    def release_all(self):
        self.events.append("release")


@pytest.fixture
def locks(monkeypatch):
    monkeypatch.setattr(LockManager, "events", [])
    monkeypatch.setattr(resource_lock_manager, "ResourceLockManager", LockManager)
    return LockManager


LOCKED = types.SimpleNamespace(name="Usa la base", feature="f", tags=["lock:db"], steps=[step("Given", "x")])
LOCK_ERROR = (
    "ERROR: No se pudieron adquirir los locks de recurso del escenario 'Usa la base'. "
    "Revisa LOCK_TIMEOUT o los escenarios que mantienen el recurso ocupado."
)


@pytest.mark.parametrize(
    "free, error, passed, out",
    [
        (True, None, True, []),
        (True, AssertionError("falla"), False, ["      ASSERT: falla"]),
        (False, None, False, ["      ERROR: " + LOCK_ERROR.removeprefix("ERROR: ")[:100]]),
    ],
)
def test_rerun_holds_the_scenarios_locks_while_its_steps_run(
    capsys, monkeypatch, locks, free, error, passed, out
):
    monkeypatch.setattr(locks, "free", free)
    ctx = run_context(locks.events, error=error, logger="the logger")
    assert suite_runtime._execute_retry(ctx, LOCKED, None) is passed
    steps_run = [("execute_steps", "Given x\n", "f")] if free else []
    assert locks.events[2:] == [("manager", "the logger"), ("acquire", "Usa la base"), *steps_run, "release"]
    assert ctx._resource_lock_manager is None
    assert lines(capsys) == out


def test_locks_are_released_when_an_interrupt_passes_through(locks):
    ctx = run_context(locks.events, error=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        suite_runtime._execute_retry(ctx, LOCKED, None)
    assert locks.events[-2:] == [("execute_steps", "Given x\n", "f"), "release"]
    assert ctx._resource_lock_manager is None and ctx.feature == "original feature"


class SizedPage(Page):
    def __init__(self, events, viewport_size):
        super().__init__(events)
        self.viewport_size = viewport_size

    def set_viewport_size(self, size):
        self.events.append(("viewport", size))


FULL_HD = {"width": 1920, "height": 1080}


@pytest.mark.parametrize(
    "tags, own_size, after",
    [
        (["Mobile", "smoke"], FULL_HD, [("viewport", FULL_HD)]),
        # A window without a set viewport cannot get its size back: the next re-run gets a new page.
        (["mobile"], None, ["p1.close"]),
        (["mobile_web"], FULL_HD, []),
        ([], None, []),
    ],
)
def test_mobile_rerun_gets_the_viewport_and_leaves_the_page_as_it_was(tags, own_size, after):
    events = []
    ctx = run_context(events)
    page = ctx.page = SizedPage(events, own_size)
    scenario = types.SimpleNamespace(feature="f", tags=tags, steps=[step("Given", "x")])
    assert suite_runtime._execute_retry(ctx, scenario, None) is True
    mobile = [("viewport", {"width": 375, "height": 667})] if after else []
    assert events[2:] == [*mobile, ("execute_steps", "Given x\n", "f"), *after]
    assert ctx.page is (None if "p1.close" in after else page)


@pytest.mark.parametrize(
    "error, prefix",
    [
        (AssertionError("ñ" * 250), "      ASSERT: "),
        (RuntimeError("é" * 99 + "🙂" + "tail"), "      ERROR: "),
        (ValueError("corto"), "      ERROR: "),
        # Only the lock error's own "ERROR: " is left out; another error's text is printed whole.
        (RuntimeError("ERROR: del paso"), "      ERROR: "),
    ],
)
def test_failed_rerun_prints_its_error_cut_to_100_characters(capsys, error, prefix):
    events = []
    ctx = run_context(events, error=error)
    assert suite_runtime._execute_retry(ctx, SCENARIO, "ignored") is False
    assert lines(capsys) == [prefix + str(error)[:100]]
    assert ctx.feature == "original feature"


def test_feature_is_restored_when_an_interrupt_passes_through():
    ctx = run_context([], error=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        suite_runtime._execute_retry(ctx, SCENARIO, None)
    assert ctx.feature == "original feature"


@pytest.mark.parametrize("scenario", [None, types.SimpleNamespace(feature="f"), 0])
def test_entry_without_steps_still_resets_the_page(capsys, scenario):
    events = []
    ctx = run_context(events)
    assert suite_runtime._execute_retry(ctx, scenario, None) is False
    assert events == ["p1.goto about:blank", "clear_scenario_variables"]
    assert lines(capsys) == ["      AVISO: Escenario sin steps válidos"]


@pytest.mark.parametrize("steps", [[], [step("  ", " ")]])
def test_no_step_text_means_nothing_to_run(capsys, steps):
    events = []
    ctx = run_context(events)
    assert suite_runtime._execute_retry(ctx, types.SimpleNamespace(feature="f", steps=steps), None) is False
    assert lines(capsys) == ["      AVISO: No hay steps para ejecutar"]
    assert [e for e in events if isinstance(e, tuple)] == []


def test_page_whose_reset_fails_is_closed_and_replaced(capsys):
    events = []
    ctx = run_context(events)
    ctx.page = Page(events, goto_error=RuntimeError("Target closed"), close_error=RuntimeError("ya cerrada"))
    assert suite_runtime._execute_retry(ctx, SCENARIO, None) is True
    assert events[:4] == ["p1.goto about:blank", "p1.close", "create_page", "clear_scenario_variables"]
    assert repr(ctx.page) == "p2"
    assert lines(capsys) == []


@pytest.mark.parametrize("page", [None, "absent"])
def test_missing_page_is_created(page):
    events = []
    ctx = run_context(events)
    if page == "absent":
        del ctx.__dict__["page"]
    else:
        ctx.page = page
    assert suite_runtime._execute_retry(ctx, SCENARIO, None) is True
    assert events[0] == "create_page" and repr(ctx.page) == "p2"


def test_page_that_cannot_be_prepared_fails_the_rerun(capsys):
    events = []
    ctx = run_context(events)
    ctx.page = None
    ctx.framework_config.page_error = RuntimeError("browser muerto")
    assert suite_runtime._execute_retry(ctx, SCENARIO, None) is False
    assert events == ["create_page"]
    assert lines(capsys) == ["      AVISO: Error preparando página: browser muerto"]


def test_variable_store_errors_are_silent():
    events = []
    ctx = run_context(events)
    ctx.variable_manager = Variables(events, error=RuntimeError("x"))
    assert suite_runtime._execute_retry(ctx, SCENARIO, None) is True


def test_context_without_feature_lets_the_error_escape():
    ctx = run_context([])
    del ctx.__dict__["feature"]
    with pytest.raises(AttributeError):
        suite_runtime._execute_retry(ctx, SCENARIO, None)


# -- _ensure_browser_for_retry --------------------------------------------------------------------


@pytest.mark.parametrize("config", ["absent", None, 0])
def test_nothing_to_ensure_without_a_framework_config(capsys, config):
    ctx = Ctx() if config == "absent" else Ctx(framework_config=config)
    suite_runtime._ensure_browser_for_retry(ctx)
    assert ctx.sets == [] and lines(capsys) == []


def test_closed_browser_is_relaunched_and_a_page_made(capsys):
    events = []
    config = Config(events, browser=None)
    ctx = Ctx(framework_config=config, browser="old browser")
    suite_runtime._ensure_browser_for_retry(ctx)
    assert events == ["setup_playwright", "create_page"]
    assert lines(capsys) == ["   Browser reinicializado para reintentos"]
    assert ctx.browser == "old browser" and repr(ctx.page) == "p2"


def test_live_browser_and_page_are_left_alone(capsys):
    events = []
    page = Page(events)
    ctx = Ctx(framework_config=Config(events), page=page)
    suite_runtime._ensure_browser_for_retry(ctx)
    assert events == [] and ctx.page is page and lines(capsys) == []


def test_live_browser_without_page_gets_one_silently(capsys):
    events = []
    ctx = Ctx(framework_config=Config(events))
    suite_runtime._ensure_browser_for_retry(ctx)
    assert events == ["create_page"] and lines(capsys) == []


def test_failed_preparation_prints_one_line(capsys):
    ctx = Ctx(framework_config=Config([], browser=None, setup_error=RuntimeError("sin driver")))
    suite_runtime._ensure_browser_for_retry(ctx)
    assert lines(capsys) == ["   AVISO: Error preparando browser para reintento: sin driver"]


# -- auto_after_all ------------------------------------------------------------------------------


class Salesforce:
    def __init__(self, error=None):
        self.error, self.closed = error, 0

    def close(self):
        self.closed += 1
        if self.error:
            raise self.error


class DebugLogger:
    def __init__(self):
        self.records = []

    def debug(self, *args):
        self.records.append(args)


@pytest.fixture
def end_of_run(monkeypatch):
    """Replaces the end-of-run integrations with a recorder; retries off unless a test sets them."""
    calls = []
    monkeypatch.setattr(
        suite_runtime, "_auto_after_all_integrations", lambda ctx: calls.append("integrations")
    )
    monkeypatch.delenv("RETRY_FAILED_SCENARIOS", raising=False)
    monkeypatch.delenv("MAX_SCENARIO_RETRIES", raising=False)
    return calls


SF_RESETS = ["ssf", "salesforce_api", "salesforce_config", "salesforce"]
ALWAYS_RESET = ["salesforce_role", "salesforce_profile", "salesforce_login_result"]


def test_salesforce_is_closed_and_its_attributes_cleared(end_of_run, capsys):
    sf = Salesforce()
    ctx = Ctx(salesforce=sf)
    suite_runtime.auto_after_all(ctx)
    assert sf.closed == 1
    assert ctx.sets == SF_RESETS + ALWAYS_RESET
    assert all(getattr(ctx, name) is None for name in ctx.sets)
    assert end_of_run == ["integrations"] and lines(capsys) == []


@pytest.mark.parametrize("with_logger", [True, False])
def test_failed_salesforce_close_is_logged_at_debug(end_of_run, with_logger):
    logger = DebugLogger()
    ctx = Ctx(salesforce=Salesforce(error=RuntimeError("sesión caducada")))
    if with_logger:
        ctx.__dict__["logger"] = logger
    suite_runtime.auto_after_all(ctx)
    assert logger.records == ([("Error cerrando Salesforce: %s", "sesión caducada")] if with_logger else [])
    assert ctx.sets == SF_RESETS + ALWAYS_RESET and end_of_run == ["integrations"]


def test_salesforce_attributes_are_cleared_even_when_an_interrupt_passes(end_of_run):
    ctx = Ctx(salesforce=Salesforce(error=KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        suite_runtime.auto_after_all(ctx)
    assert ctx.sets == SF_RESETS and end_of_run == []


@pytest.mark.parametrize("salesforce", ["absent", None, ""])
def test_without_salesforce_only_the_session_labels_are_cleared(end_of_run, salesforce):
    ctx = Ctx() if salesforce == "absent" else Ctx(salesforce=salesforce)
    suite_runtime.auto_after_all(ctx)
    assert ctx.sets == ALWAYS_RESET


@pytest.fixture
def retry_spy(monkeypatch, end_of_run):
    """_ensure_browser_for_retry and _execute_retry replaced: every re-run passes."""
    monkeypatch.setattr(suite_runtime, "_ensure_browser_for_retry", lambda ctx: end_of_run.append("ensure"))

    def execute(ctx, scenario_obj, step_registry):
        end_of_run.append(("execute", scenario_obj, step_registry))
        return True

    monkeypatch.setattr(suite_runtime, "_execute_retry", execute)
    return end_of_run


@pytest.mark.parametrize(
    "value, on",
    [
        ("true", True),
        ("TRUE", True),
        ("True", True),
        (" true", False),
        ("true ", False),
        ("1", False),
        ("yes", False),
        (None, False),
    ],
)
def test_retry_switch_is_read_from_the_environment_at_the_end(monkeypatch, capsys, retry_spy, value, on):
    if value is not None:
        monkeypatch.setenv("RETRY_FAILED_SCENARIOS", value)
    ctx = Ctx(_failed_scenarios_for_retry=[{"file": "f", "line": 1, "name": "A", "scenario_obj": "sA"}])
    suite_runtime.auto_after_all(ctx)
    out = lines(capsys)
    if on:
        assert retry_spy == ["ensure", ("execute", "sA", None), "integrations"]
        assert out[:5] == [
            "",
            R60,
            "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)",
            "   Máximo reintentos configurados: 1",
            R60,
        ]
    else:
        assert retry_spy == ["integrations"] and out == []


@pytest.mark.parametrize("registered", ["absent", []])
def test_nothing_registered_means_no_retry_output(monkeypatch, capsys, retry_spy, registered):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    ctx = Ctx() if registered == "absent" else Ctx(_failed_scenarios_for_retry=registered)
    suite_runtime.auto_after_all(ctx)
    assert retry_spy == ["integrations"] and lines(capsys) == []


@pytest.mark.parametrize("retry", ["true", "false"])
@pytest.mark.parametrize("limit", ["", "two", "1.0"])
def test_malformed_limit_escapes_after_the_salesforce_step(monkeypatch, retry_spy, retry, limit):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", retry)
    monkeypatch.setenv("MAX_SCENARIO_RETRIES", limit)
    ctx = Ctx(salesforce=Salesforce(), _failed_scenarios_for_retry=[{"name": "A", "scenario_obj": "sA"}])
    with pytest.raises(ValueError, match="invalid literal for int"):
        suite_runtime.auto_after_all(ctx)
    assert ctx.sets == SF_RESETS + ALWAYS_RESET
    assert retry_spy == []


def test_entry_without_name_escapes(monkeypatch, retry_spy):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    ctx = Ctx(_failed_scenarios_for_retry=[{"file": "f", "line": 1, "scenario_obj": "s"}])
    with pytest.raises(KeyError):
        suite_runtime.auto_after_all(ctx)
    assert retry_spy == ["ensure"]


def test_entry_without_scenario_object_fails_in_every_attempt(monkeypatch, capsys, end_of_run):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    monkeypatch.setenv("MAX_SCENARIO_RETRIES", "2")
    events = []
    page = Page(events)
    ctx = Ctx(
        framework_config=Config(events),
        page=page,
        variable_manager=Variables(events),
        _failed_scenarios_for_retry=[{"file": "f", "line": 3, "name": "Sin objeto"}],
    )
    registered = ctx._failed_scenarios_for_retry
    suite_runtime.auto_after_all(ctx)
    assert lines(capsys) == [
        "",
        R60,
        "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 2",
        R60,
        "",
        "Reintento 1/2...",
        "   Escenarios a reintentar: 1",
        "",
        "   Reintentando: Sin objeto",
        "      AVISO: Escenario sin steps válidos",
        "   ERROR: Sigue fallando",
        "",
        "Reintento 2/2...",
        "   Escenarios a reintentar: 1",
        "",
        "   Reintentando: Sin objeto",
        "      AVISO: Escenario sin steps válidos",
        "   ERROR: Sigue fallando",
        "",
        "ERROR: 1 escenario(s) siguen fallando después de 2 reintento(s):",
        "   - Sin objeto",
        R60,
        "",
    ]
    assert events == ["p1.goto about:blank", "clear_scenario_variables"] * 2 + ["p1.close"]
    assert ctx.page is None
    assert ctx._failed_scenarios_for_retry is registered and len(registered) == 1
    assert end_of_run == ["integrations"]


def test_error_escaping_a_rerun_keeps_the_entry(monkeypatch, capsys, end_of_run):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    monkeypatch.setattr(suite_runtime, "_ensure_browser_for_retry", lambda ctx: None)

    def execute(ctx, scenario_obj, step_registry):
        if scenario_obj == "roto":
            raise RuntimeError("paso ilegible")
        return True

    monkeypatch.setattr(suite_runtime, "_execute_retry", execute)
    ctx = Ctx(
        _failed_scenarios_for_retry=[
            {"name": "Roto", "scenario_obj": "roto"},
            {"name": "Bien", "scenario_obj": "bien"},
        ]
    )
    suite_runtime.auto_after_all(ctx)
    out = lines(capsys)
    assert out[5:] == [
        "",
        "Reintento 1/1...",
        "   Escenarios a reintentar: 2",
        "",
        "   Reintentando: Roto",
        "   AVISO: Error: paso ilegible",
        "",
        "   Reintentando: Bien",
        "   OK: Pasó en reintento 1",
        "",
        "ERROR: 1 escenario(s) siguen fallando después de 1 reintento(s):",
        "   - Roto",
        R60,
        "",
    ]


def test_negative_limit_runs_no_attempt_but_still_prepares_and_closes(monkeypatch, capsys, retry_spy):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    monkeypatch.setenv("MAX_SCENARIO_RETRIES", "-1")
    page = Page([], close_error=RuntimeError("no cierra"))
    ctx = Ctx(page=page, _failed_scenarios_for_retry=[{"name": "A"}, {"name": "B"}])
    suite_runtime.auto_after_all(ctx)
    assert lines(capsys) == [
        "",
        R60,
        "REINTENTOS: 2 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: -1",
        R60,
        "",
        "ERROR: 2 escenario(s) siguen fallando después de -1 reintento(s):",
        "   - A",
        "   - B",
        R60,
        "",
    ]
    assert retry_spy == ["ensure", "integrations"]
    # A page that does not close is left where it was, without a message.
    assert ctx.page is page and page.events == ["p1.close"]
