"""On-page verification of suggested selectors, in real Chromium against pages on 127.0.0.1."""

from __future__ import annotations

import logging

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

pytestmark = pytest.mark.browser

LOGGER = "vornex_framework.core.locator_repair"
UNSET = object()


class Lines(logging.Handler):
    """Collects (level, message) of the module logger, whatever the package logger's set-up."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines: list[tuple[str, str]] = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


@pytest.fixture
def log_lines():
    logger = logging.getLogger(LOGGER)
    handler = Lines()
    old_level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    yield handler.lines
    logger.removeHandler(handler)
    logger.setLevel(old_level)


@pytest.fixture
def repair(clean_env):
    r = LocatorRepair()
    r._verified_nth_index = UNSET  # shows whether a verification wrote the index
    return r


def open_html(site, page, name: str, body: str, body_class: str = "") -> None:
    cls = f' class="{body_class}"' if body_class else ""
    page.goto(site.add(f"/verify/{name}.html", f"<!doctype html><html><body{cls}>{body}</body></html>"))


HIDDEN = 'style="display:none"'
THREE_SECOND_VISIBLE = f'<i class="m" {HIDDEN}>a</i><i class="m">b</i><i class="m">c</i>'
FIVE_THIRD_VISIBLE = "".join(f'<i class="m" {"" if n == 3 else HIDDEN}>{n}</i>' for n in range(1, 6))


@pytest.mark.parametrize(
    "body, selector, result, nth, lines",
    [
        pytest.param(
            "<p>x</p>",
            "#missing",
            False,
            UNSET,
            [("WARNING", "SELF_HEALING: Selector '#missing' encontró 0 elementos. Rechazando.")],
            id="no-match-keeps-index",
        ),
        pytest.param('<button id="go">Go</button>', "#go", True, None, [], id="one-visible"),
        pytest.param(
            f'<button id="go" {HIDDEN}>Go</button>',
            "#go",
            False,
            None,
            [("WARNING", "SELF_HEALING: Selector '#go' encontró elemento pero NO es visible.")],
            id="one-hidden",
        ),
        pytest.param(
            THREE_SECOND_VISIBLE,
            "i.m",
            True,
            1,
            [
                (
                    "INFO",
                    "SELF_HEALING: Selector 'i.m' encontró 3 elementos. "
                    "Intentando con elementos visibles/interactuables...",
                ),
                ("INFO", "SELF_HEALING: Usando elemento #2 de 3 (primer visible/interactuable)"),
            ],
            id="three-second-visible",
        ),
        pytest.param(
            FIVE_THIRD_VISIBLE,
            "i.m",
            True,
            0,
            [
                (
                    "INFO",
                    "SELF_HEALING: Selector 'i.m' encontró 5 elementos. "
                    "Intentando con elementos visibles/interactuables...",
                ),
                ("WARNING", "SELF_HEALING: Ningún elemento visible de 5. Usando el primero como fallback."),
            ],
            id="five-only-third-visible-falls-back",
        ),
    ],
)
def test_verification_on_an_ordinary_page(site, page, repair, log_lines, body, selector, result, nth, lines):
    open_html(site, page, "ordinary", body)
    assert repair._verify_selector(page, selector) is result
    assert repair._verified_nth_index is nth
    assert log_lines == lines


def test_invalid_selector_gives_the_error_line_and_false(site, page, repair, log_lines):
    open_html(site, page, "invalid", "<p>x</p>")
    assert repair._verify_selector(page, "div[[[") is False
    assert repair._verified_nth_index is UNSET
    [(level, message)] = log_lines
    assert level == "ERROR"
    assert message.startswith("SELF_HEALING: Error verificando selector 'div[[[': ")
    assert "div[[[" in message[len("SELF_HEALING: Error verificando selector 'div[[[': ") :]


def test_selector_that_is_not_text_is_refused(site, page, repair):
    with pytest.raises(TypeError, match="selector"):
        repair._verify_selector(page, None)


class FlakyVisibility:
    """Wraps the real page; the visibility probe of the listed matches raises instead of answering."""

    def __init__(self, page, failing: set[int | None]):
        self._page, self._failing = page, failing

    def __getattr__(self, name):
        return getattr(self._page, name)

    def locator(self, selector):
        return _FlakyLocator(self._page.locator(selector), self._failing, None)


class _FlakyLocator:
    def __init__(self, real, failing, index):
        self._real, self._failing, self._index = real, failing, index

    def __getattr__(self, name):
        return getattr(self._real, name)

    def nth(self, index):
        return _FlakyLocator(self._real.nth(index), self._failing, index)

    def is_visible(self):
        if self._index in self._failing:
            raise RuntimeError("probe failed")
        return self._real.is_visible()


def test_failing_probe_of_the_first_match_moves_on_to_the_second(site, page, repair, log_lines):
    open_html(site, page, "flaky-two", '<i class="m">a</i><i class="m">b</i>')
    assert repair._verify_selector(FlakyVisibility(page, {0}), "i.m") is True
    assert repair._verified_nth_index == 1
    assert log_lines[1:] == [("INFO", "SELF_HEALING: Usando elemento #2 de 2 (primer visible/interactuable)")]


def test_single_match_whose_visibility_cannot_be_learned_is_accepted(site, page, repair, log_lines):
    open_html(site, page, "flaky-one", f'<b id="only" {HIDDEN}>x</b>')
    assert repair._verify_selector(FlakyVisibility(page, {None}), "#only") is True
    assert repair._verified_nth_index is None
    assert log_lines == [("DEBUG", "SELF_HEALING: No se pudo verificar visibilidad: probe failed")]


# --- Salesforce Lightning pages -------------------------------------------------------------

NOT_INTERACTABLE = (
    "WARNING",
    "SELF_HEALING (Salesforce): El selector encontró elemento pero NO es "
    "interactuable (podría estar deshabilitado o hidden).",
)


@pytest.fixture
def lightning(page):
    """Serves the given body under a Salesforce Lightning address (fulfilled by the test itself)."""

    def open_(body: str, path: str = "/lightning/page/home") -> str:
        url = "https://acme.lightning.force.com" + path
        html = f"<!doctype html><html><body>{body}</body></html>"
        page.route(url, lambda route: route.fulfill(status=200, content_type="text/html", body=html))
        page.goto(url)
        return url

    return open_


@pytest.mark.parametrize(
    "body, result, lines",
    [
        pytest.param(
            '<button id="t" disabled>Guardar</button>', False, [NOT_INTERACTABLE], id="disabled-button"
        ),
        pytest.param(
            '<div id="t" style="height:0;overflow:hidden">x</div>',
            False,
            [NOT_INTERACTABLE],
            id="zero-height",
        ),
        # No visibility test on Salesforce: an element hidden by `visibility` still has a height.
        pytest.param('<div id="t" style="visibility:hidden">x</div>', True, [], id="container-with-height"),
    ],
)
def test_single_match_on_a_lightning_address_follows_the_salesforce_rule(
    page, repair, log_lines, lightning, body, result, lines
):
    lightning(body)
    assert repair._is_salesforce_page(page) is True
    assert repair._verify_selector(page, "#t") is result
    assert repair._verified_nth_index is None
    assert log_lines == lines


def test_body_class_with_slds_in_capitals_switches_to_the_salesforce_rule(site, page, repair, log_lines):
    body = '<div id="t" style="visibility:hidden">x</div><button id="off" disabled>b</button>'
    open_html(site, page, "slds", body, body_class="oneApp SLDS-Scope")
    assert repair._is_salesforce_page(page) is True
    # Hidden by visibility but with a height: passes the Salesforce rule, would fail the visibility rule.
    assert repair._verify_selector(page, "#t") is True
    assert repair._verify_selector(page, "#off") is False
    assert log_lines == [NOT_INTERACTABLE]


def test_several_matches_on_salesforce_take_the_several_matches_path(site, page, repair, log_lines):
    open_html(
        site,
        page,
        "slds-many",
        '<button class="b" disabled>1</button><button class="b" disabled>2</button>',
        body_class="slds",
    )
    assert repair._verify_selector(page, "button.b") is True
    assert repair._verified_nth_index == 0
    assert log_lines[-1] == ("INFO", "SELF_HEALING: Usando elemento #1 de 2 (primer visible/interactuable)")


def test_match_that_doubles_before_the_fresh_count_is_not_unique(site, page, repair, log_lines):
    open_html(site, page, "slds-grows", '<div id="box"><span class="x">one</span></div>', body_class="slds")
    real_check = repair._is_salesforce_page

    def check_then_duplicate(pg):
        # Between the first count and the Salesforce rule's fresh count the element appears twice.
        answer = real_check(pg)
        pg.evaluate(
            "() => document.getElementById('box').insertAdjacentHTML('beforeend', "
            "'<span class=\"x\">two</span>')"
        )
        return answer

    repair._is_salesforce_page = check_then_duplicate
    assert repair._verify_selector(page, "span.x") is False
    assert log_lines == [
        (
            "WARNING",
            "SELF_HEALING (Salesforce): El selector no es único en Salesforce "
            "(2 elementos encontrados). Rechazando.",
        )
    ]


@pytest.mark.parametrize(
    "body_class, expected",
    [("", False), ("app-shell", False), ("SLDS", True), ("x slds-brand", True)],
)
def test_salesforce_recognition_by_body_class(site, page, repair, body_class, expected):
    open_html(
        site, page, f"class-{body_class.replace(' ', '_') or 'none'}", "<p>x</p>", body_class=body_class
    )
    assert repair._is_salesforce_page(page) is expected


def test_salesforce_recognition_by_main_domain_in_any_case(page, repair):
    url = "https://Acme.My.SalesForce.com/home"
    page.route(
        "https://acme.my.salesforce.com/home",
        lambda route: route.fulfill(status=200, content_type="text/html", body="<body></body>"),
    )
    page.goto(url)
    assert repair._is_salesforce_page(page) is True


def test_closed_page_is_not_salesforce_and_logs_nothing(site, shared_browser, repair, log_lines):
    context = shared_browser.new_context()
    try:
        pg = context.new_page()
        pg.goto(site.add("/verify/closing.html", '<body class="slds">x</body>'))
        pg.close()
        assert repair._is_salesforce_page(pg) is False
        assert log_lines == []
    finally:
        context.close()
