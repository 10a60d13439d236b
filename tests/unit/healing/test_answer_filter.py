"""The clean-up of the AI's answer and the textual selector test."""

from __future__ import annotations

import logging
import re
import sys

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

LOGGER = "vornex_framework.core.locator_repair"
# The selector alphabet as Python's re judges it, for comparison.
ALPHABET = re.compile(r"^[a-zA-Z#.\[\]@\-_:=\"\'\s\w\(\)>~\+\*\^$|,]+$")

NO_MATCH_LINE = ("INFO", "SELF_HEALING: IA no encontró un selector válido (NO_MATCH)")


@pytest.fixture
def repair(clean_env):
    return LocatorRepair()


class Provider:
    def __init__(self, answer=None, error=None):
        self.answer, self.error, self.calls = answer, error, []

    def generate(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        return self.answer


def ask(repair, answer, caplog, error=None):
    repair._provider = Provider(answer, error)
    caplog.clear()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    result = repair._call_gemini("el prompt")
    return result, [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.mark.parametrize(
    "selector, valid",
    [
        # length and XPath
        ("", False),
        ("a", False),
        ("/", False),
        ("#", False),
        ("//", True),
        ("ab", True),
        ("//a[contains(@href, 'http://x')]", True),
        ("//div[@class='error']", True),
        ("/html/body!;%", True),
        # rejected words, anywhere and in any letter case
        ("a[href^='http']", False),
        ("www.example", False),
        ("No se encontró", False),
        ("NO_MATCH", False),
        ("NO_MATCH.", False),
        ("no match", False),
        (".error-message", False),
        ("#field-Error", False),
        ("Sorry, I can't", False),
        # the alphabet
        ("#login-btn", True),
        ("button.primary > span", True),
        ("input[name=\"email\"]", True),
        ("a[title='x'] ~ b + c * d", True),
        ("div:nth-child(2)", True),
        ("[data-id^=x][data-k$=y][a|=b], p", True),
        ("[aria-label=\"Búsqueda rápida\"]", True),
        ("[title='检索']", True),
        ("[title='Поиск']", True),
        ("[data-n='٣']", True),
        ("a\tb\u00a0c\u2003d", True),
        ("Botón: #enviar", True),
        ("css", True),
        ("a[href='/home']", False),
        ("#x!", False),
        ("#a;b", False),
        ("50%", False),
        ("a&b", False),
        ("a?", False),
        ("a{b}", False),
        ("a<b", False),
        ("a`b", False),
        ("a\\b", False),
        ("a/b", False),
        ("#a😀", False),
    ],
)
def test_validity_table(repair, selector, valid):
    assert repair._is_valid_selector(selector) is valid


def test_alphabet_agrees_with_python_re_for_every_code_point(repair):
    # Prefix "a": two characters, no slash, and no rejected word can form.
    mismatches = [
        cp
        for cp in range(sys.maxunicode + 1)
        if repair._is_valid_selector("a" + chr(cp)) != bool(ALPHABET.match("a" + chr(cp)))
    ]
    assert mismatches == []


def test_selector_must_be_text(repair):
    with pytest.raises(TypeError, match="selector must be str, not bytes"):
        repair._is_valid_selector(b"#a")


@pytest.mark.parametrize(
    "answer, selector",
    [
        ("  `#login`\n", "#login"),
        # a fence's language word is dropped: the answer is the first line inside the fence
        ("```css\n#login\n```", "#login"),
        ("  ```xpath\n//button[@id='go']\n```  ", "//button[@id='go']"),
        ("```html-5\n\n#after-a-blank-line\n```", "#after-a-blank-line"),
        ("```c++\n#a\n#b\n```", "#a"),
        # the language line read with its blanks trimmed, a carriage return of CRLF among them
        ("```css\r\n#sel\r\n```", "#sel"),
        ("```css \n#sel\n```", "#sel"),
        ("```\tcss\t\r\n#sel\r\n#other\r\n```\r\n", "#sel"),
        # a fence with an empty body answers with the word after its backticks
        ("```button\n```", "button"),
        ("```css\r\n\r\n```", "css"),
        ("```css\n ` \n```", "css"),
        # not a language word: one-line fences, and a first line holding more than one word
        ("```#submit```", "#submit"),
        ("```css #a\n```", "css #a"),
        ("```css #a\r\n#b\r\n```", "css #a"),
        ("#first\n#second", "#first"),
        ("\n\n  #after-blank-lines\nmore", "#after-blank-lines"),
        ("``#a`b``", "#ab"),
        ("Botón: #enviar", "Botón: #enviar"),
        ("//", "//"),
        ("  //button[text()='Entrar']  ", "//button[text()='Entrar']"),
    ],
)
def test_answers_reduced_to_one_selector(repair, caplog, answer, selector):
    assert ask(repair, answer, caplog) == (selector, [])


@pytest.mark.parametrize(
    "answer",
    [
        "NO_MATCH",
        "no_match",
        " `No_Match` ",
        "```\nNO_MATCH\n```",
        "```text\nNO_MATCH\n```",
        "``` ` ``",
        "NO_MATCH\n#later",
    ],
)
def test_no_match_and_empty_answers(repair, caplog, answer):
    assert ask(repair, answer, caplog) == (None, [NO_MATCH_LINE])


@pytest.mark.parametrize(
    "answer", ["NO_MATCH.", "/", "a/b", "Lo siento, no se encontró", "a[href='http://x']"]
)
def test_answers_failing_the_validity_test(repair, caplog, answer):
    assert ask(repair, answer, caplog) == (
        None,
        [("WARNING", "SELF_HEALING: Selector inválido recibido de IA: " + answer)],
    )


@pytest.mark.parametrize("answer", [None, "", 0, [], False])
def test_no_answer_gives_nothing_silently(repair, caplog, answer):
    assert ask(repair, answer, caplog) == (None, [])


@pytest.mark.parametrize(
    "answer, error, text",
    [
        (42, None, "'int' object has no attribute 'strip'"),
        (None, RuntimeError("cuota agotada"), "cuota agotada"),
        (None, TimeoutError("timed out"), "timed out"),
    ],
)
def test_provider_errors_give_the_error_line(repair, caplog, answer, error, text):
    assert ask(repair, answer, caplog, error) == (
        None,
        [("ERROR", "SELF_HEALING: Error llamando a proveedor de IA: " + text)],
    )


def test_interrupt_is_not_swallowed(repair, caplog):
    with pytest.raises(KeyboardInterrupt):
        ask(repair, None, caplog, KeyboardInterrupt())


def test_generate_called_with_prompt_and_temperature(repair, caplog):
    repair._provider = provider = Provider("#x")
    assert repair._call_gemini("texto del prompt") == "#x"
    assert provider.calls == [(("texto del prompt",), {"temperature": 0.1})]


def test_no_provider_gives_nothing_silently(repair, caplog, monkeypatch):
    monkeypatch.setattr(LocatorRepair, "_get_provider", lambda self: None)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert repair._call_gemini("p") is None
    assert caplog.records == []


def test_provider_and_validity_test_come_through_the_instance(repair, caplog):
    class Strict(LocatorRepair):
        def _get_provider(self):
            return Provider("#ok")

        def _is_valid_selector(self, selector):
            return False

    strict = Strict()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert strict._call_gemini("p") is None
    assert caplog.records[0].getMessage() == "SELF_HEALING: Selector inválido recibido de IA: #ok"


def test_getting_the_provider_failing_gives_the_error_line(repair, caplog, monkeypatch):
    def broken(self):
        raise RuntimeError("fábrica rota")

    monkeypatch.setattr(LocatorRepair, "_get_provider", broken)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert repair._call_gemini("p") is None
    assert caplog.records[0].getMessage() == "SELF_HEALING: Error llamando a proveedor de IA: fábrica rota"


def test_prompt_must_be_text(repair):
    with pytest.raises(TypeError, match="prompt must be str, not NoneType"):
        repair._call_gemini(None)
