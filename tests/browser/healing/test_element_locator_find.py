"""The element locator's `find` in real Chromium: healing only when the selector finds nothing."""

from __future__ import annotations

import pytest

from vornex_framework.core.element_locator import ElementLocator

pytestmark = pytest.mark.browser

PAGE = (
    '<!doctype html><html><body><button class="b" style="display:none">Old</button>'
    '<button class="b">Save</button><button id="late" hidden>Late</button>'
    '<script>setTimeout(() => document.body.insertAdjacentHTML("beforeend", '
    '"<p id=\'soon\'>soon</p>"), 300)</script></body></html>'
)
CONTEXT = {
    "step_text": "When I click Save",
    "scenario_name": "Edit",
    "feature_name": "Records",
    "action_context": "hacer click en el elemento",
}


class ScriptedRepair:
    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def attempt_heal(self, **kwargs):
        self.calls.append(kwargs)
        return self.answer


@pytest.fixture
def locator_with(page, site):
    page.goto(site.add("/find.html", PAGE))

    def make(answer):
        locator = ElementLocator()
        locator.locator_repair = ScriptedRepair(answer)
        locator.set_healing_context(**CONTEXT)
        return locator

    return make


@pytest.mark.parametrize(
    "selector", ["#late", "#soon"], ids=["hidden-but-present", "appears-within-the-wait"]
)
def test_a_selector_that_finds_an_element_is_not_healed(locator_with, page, selector):
    locator = locator_with("#never")
    assert locator.find(page, selector, element_name="x", wait_ms=3000).count() == 1
    assert locator.locator_repair.calls == []


def test_a_stale_selector_is_healed_with_the_steps_context(locator_with, page):
    locator = locator_with(".b >> nth=1")
    found = locator.find(page, "#save-old", element_name="save_button", wait_ms=200)
    assert found.text_content() == "Save"
    assert locator.locator_repair.calls == [
        {"page": page, "failed_selector": "#save-old", "element_name": "save_button", **CONTEXT}
    ]


def test_without_a_repair_the_original_selector_stays_and_fails_as_playwright_does(locator_with, page):
    from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

    locator = locator_with(None)
    found = locator.find(page, "#save-old", element_name="save_button", wait_ms=200)
    with pytest.raises(PlaywrightTimeoutError, match="#save-old"):
        found.click(timeout=300)
    assert len(locator.locator_repair.calls) == 1
