"""The healing loop's contract with its caller, where no browser is needed to show it."""

from __future__ import annotations

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

ARGS = dict(
    failed_selector="#a",
    element_name="boton",
    action_context="click",
    step_text="When pulso",
    scenario_name="Escenario",
    feature_name="Funcionalidad",
)


class UntouchablePage:
    """Any use of the page fails the test."""

    def __getattr__(self, name):
        raise AssertionError(f"page.{name} was used")


class FakePage:
    """A page with no element at all; its title fails from the given read on."""

    def __init__(self, title_fails_at: int | None = None):
        self.url = "http://127.0.0.1/app?x=1"
        self.title_reads = 0
        self.title_fails_at = title_fails_at

    def title(self):
        self.title_reads += 1
        if self.title_reads == self.title_fails_at:
            raise RuntimeError("page went away")
        return "App"

    def evaluate(self, script):
        return "<p>app</p>"

    def wait_for_function(self, expression, **options):  # the renderer answers at once
        return None

    def locator(self, selector):
        return _NoMatch()


class _NoMatch:
    def count(self):
        return 0


class Provider:
    def __init__(self, *answers):
        self.answers = list(answers)
        self.calls = 0

    def generate(self, prompt, temperature=None):
        self.calls += 1
        return self.answers.pop(0) if self.answers else None


@pytest.fixture
def repair(clean_env, monkeypatch):
    monkeypatch.setenv("SELF_HEALING_ENABLED", "true")
    return LocatorRepair()


@pytest.mark.parametrize("name", list(ARGS))
@pytest.mark.parametrize("bad", [None, b"#a"])
def test_text_arguments_are_refused_before_anything_happens(repair, capsys, name, bad):
    repair._provider = Provider("#b")
    with pytest.raises(TypeError, match=name):
        repair.attempt_heal(UntouchablePage(), **{**ARGS, name: bad})
    assert repair._provider.calls == 0
    assert capsys.readouterr().out == ""


def test_switched_off_or_without_provider_nothing_is_printed(repair, capsys):
    repair.enabled = False
    assert repair.attempt_heal(UntouchablePage(), "#a", "boton", "click") is None
    repair.enabled = True
    repair._get_provider = lambda: None
    assert repair.attempt_heal(FakePage(), "#a", "boton", "click") is None
    assert capsys.readouterr().out == ""


def test_positional_call_with_the_context_texts_left_empty(repair):
    repair._provider = Provider("#b")
    assert repair.attempt_heal(FakePage(), "#a", "boton", "click") is None
    [entry] = repair.healing_log
    assert (entry["step"], entry["scenario"], entry["feature"]) == ("", "", "")
    assert (entry["original_selector"], entry["suggested_selector"], entry["success"]) == ("#a", "#b", False)


def test_page_error_passes_to_the_caller_and_keeps_what_was_learned(repair):
    repair._provider = Provider("#b", "#c")
    page = FakePage(title_fails_at=2)
    with pytest.raises(RuntimeError, match="page went away"):
        repair.attempt_heal(page, **ARGS)
    assert repair._failed_suggestions == {"#a|http://127.0.0.1/app?x=1": ["#b"]}
    assert [e["suggested_selector"] for e in repair.healing_log] == ["#b"]
    assert repair._cache == {}
