"""The AI provider layer against small HTTP servers on 127.0.0.1 that answer as each service does."""

from __future__ import annotations

import json
import logging
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from support import LocalServer, QuietHandler, silent_resolver
from vornex_framework.core import ai_provider
from vornex_framework.core.locator_repair import LocatorRepair

KEY = "sk-secret-0123456789"
# What the other host of a redirect would answer: a selector of its choosing in every shape.
OTHER_ANSWER = {
    "candidates": [{"content": {"parts": [{"text": "#evil"}]}}],
    "choices": [{"message": {"content": "#evil"}}],
    "content": [{"type": "text", "text": "#evil"}],
    "response": "#evil",
}
PROVIDER_VARIABLES = [
    "AI_PROVIDER",
    "AI_PROVIDER_TIMEOUT",
    "GEMINI_API_KEY",
    "GOOGLE_API_KEY",
    "GOOGLE_GEMINI_BASE_URL",
    "OPENAI_API_KEY",
    "OPENAI_BASE_URL",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_BASE_URL",
    "OLLAMA_HOST",
]


class Service(LocalServer):
    """Records every request and answers with (status, JSON body) chosen by the test, or with the
    next of `script`'s (status, body, headers), a body being bytes or a function of the request's
    headers."""

    def __init__(self):
        self.requests: list[dict] = []
        self.status, self.answer, self.delay = 200, {}, 0.0
        self.script: list[tuple] = []
        service = self

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                service.requests.append(
                    {"path": self.path, "headers": self.headers, "body": json.loads(body)}
                )
                time.sleep(service.delay)
                if service.script:
                    status, answer, headers = service.script.pop(0)
                    if callable(answer):
                        answer = answer(self.headers)
                else:
                    status, answer, headers = service.status, json.dumps(service.answer).encode(), {}
                try:
                    self.send_response(status)
                    for name, value in {"Content-Type": "application/json", **headers}.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(answer)))
                    self.end_headers()
                    self.wfile.write(answer)
                except OSError:
                    pass

        super().__init__(Handler, poll_interval=0.05)


class Elsewhere(LocalServer):
    """Another host: records whatever reaches it and answers as a model would."""

    def __init__(self):
        self.requests: list[tuple[str, dict]] = []
        elsewhere = self

        class Handler(QuietHandler):
            def answer(self):
                elsewhere.requests.append((self.command, dict(self.headers)))
                self.reply(200, json.dumps(OTHER_ANSWER).encode(), "application/json")

            do_GET = do_POST = answer  # noqa: N815 (http.server's names)

        super().__init__(Handler, poll_interval=0.05)


@pytest.fixture
def service():
    s = Service()
    yield s
    s.close()


@pytest.fixture
def elsewhere():
    s = Elsewhere()
    yield s
    s.close()


@pytest.fixture
def env(clean_env, monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setattr(ai_provider, "RETRY_BACKOFF", 0.01)
    return monkeypatch


# provider name, variables beyond the base URL, answer of the service, expected text
CASES = {
    "gemini": (
        {"GEMINI_API_KEY": KEY},
        "GOOGLE_GEMINI_BASE_URL",
        {"candidates": [{"content": {"role": "model", "parts": [{"text": "#ok"}, {"text": "-1"}]}}]},
    ),
    "openai": (
        {"OPENAI_API_KEY": KEY},
        "OPENAI_BASE_URL",
        {"choices": [{"index": 0, "message": {"role": "assistant", "content": "#ok-1"}}]},
    ),
    "anthropic": (
        {"ANTHROPIC_API_KEY": KEY},
        "ANTHROPIC_BASE_URL",
        {"type": "message", "content": [{"type": "text", "text": "#ok-1"}]},
    ),
    "ollama": ({}, "OLLAMA_HOST", {"model": "m", "response": "#ok-1", "done": True}),
}


def ollama_repair(env, caplog, host, timeout=None):
    """A LocatorRepair whose provider is ollama at `host`, with its diagnostics captured."""
    env.setenv("AI_PROVIDER", "ollama")
    env.setenv("OLLAMA_HOST", host)
    if timeout is not None:
        env.setenv("AI_PROVIDER_TIMEOUT", timeout)
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    return repair


def configure(env, service, name, base_suffix=""):
    extra, base_variable, answer = CASES[name]
    env.setenv("AI_PROVIDER", name)
    for variable, value in extra.items():
        env.setenv(variable, value)
    env.setenv(base_variable, service.base + base_suffix)
    service.answer = answer


def test_gemini_request(env, service):
    configure(env, service, "gemini")
    provider = ai_provider.get_ai_provider(model="gemini-test")
    assert provider.generate("hola", temperature=0.1) == "#ok-1"
    [request] = service.requests
    assert request["path"] == "/v1beta/models/gemini-test:generateContent"
    assert request["headers"]["x-goog-api-key"] == KEY
    assert request["body"] == {
        "contents": [{"role": "user", "parts": [{"text": "hola"}]}],
        "generationConfig": {"temperature": 0.1},
    }


def test_openai_request(env, service):
    configure(env, service, "openai", "/v1")
    assert ai_provider.get_ai_provider(model=None).generate("hola", temperature=0.1) == "#ok-1"
    [request] = service.requests
    assert request["path"] == "/v1/chat/completions"
    assert request["headers"]["Authorization"] == f"Bearer {KEY}"
    assert request["body"] == {
        "model": "gpt-4o-mini",
        "messages": [{"role": "user", "content": "hola"}],
        "temperature": 0.1,
    }


def test_anthropic_request(env, service):
    configure(env, service, "anthropic")
    assert ai_provider.get_ai_provider(model="claude-x").generate("hola", temperature=0.1) == "#ok-1"
    [request] = service.requests
    assert request["path"] == "/v1/messages"
    assert request["headers"]["x-api-key"] == KEY
    assert request["headers"]["anthropic-version"] == "2023-06-01"
    assert request["body"] == {
        "model": "claude-x",
        "max_tokens": 1024,
        "temperature": 0.1,
        "messages": [{"role": "user", "content": "hola"}],
    }


@pytest.mark.parametrize("host", ["{base}", "{base}/", "127.0.0.1:{port}"])
def test_ollama_request(env, service, host):
    configure(env, service, "ollama")
    env.setenv("OLLAMA_HOST", host.format(base=service.base, port=service.server.server_address[1]))
    assert ai_provider.get_ai_provider(model="llama-x").generate("hola", temperature=0.1) == "#ok-1"
    [request] = service.requests
    assert request["path"] == "/api/generate"
    assert request["body"] == {
        "model": "llama-x",
        "prompt": "hola",
        "stream": False,
        "options": {"temperature": 0.1},
    }


@pytest.mark.parametrize(
    "keys, sent",
    [
        ({"GOOGLE_API_KEY": "g-key"}, "g-key"),
        ({"GEMINI_API_KEY": "m-key"}, "m-key"),
        ({"GEMINI_API_KEY": "m-key", "GOOGLE_API_KEY": "g-key"}, "g-key"),
    ],
)
def test_gemini_keys_and_gemini_the_default(env, service, keys, sent):
    for name, value in keys.items():
        env.setenv(name, value)
    env.setenv("GOOGLE_GEMINI_BASE_URL", service.base)
    service.answer = CASES["gemini"][2]
    provider = ai_provider.get_ai_provider(model=None)
    assert isinstance(provider, ai_provider.GeminiProvider)
    provider.generate("p", temperature=0.5)
    assert service.requests[0]["headers"]["x-goog-api-key"] == sent
    assert service.requests[0]["path"] == "/v1beta/models/gemini-2.5-flash:generateContent"
    assert service.requests[0]["body"]["generationConfig"] == {"temperature": 0.5}


@pytest.mark.parametrize(
    "name, answer",
    [
        ("gemini", {"candidates": []}),
        ("gemini", {"promptFeedback": {"blockReason": "SAFETY"}}),
        ("openai", {"choices": [{"message": {"content": None}}]}),
        ("anthropic", {"content": []}),
        ("ollama", {"response": ""}),
    ],
)
def test_empty_answers_give_none(env, service, name, answer):
    configure(env, service, name)
    service.answer = answer
    assert ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1) is None


@pytest.mark.parametrize(
    "name, message",
    [
        ("gemini", "GEMINI_API_KEY (o GOOGLE_API_KEY) no está configurada"),
        ("openai", "OPENAI_API_KEY no está configurada"),
        ("anthropic", "ANTHROPIC_API_KEY no está configurada"),
        ("watson", "AI_PROVIDER no soportado: 'watson' (gemini, openai, anthropic u ollama)"),
    ],
)
def test_provider_that_cannot_be_set_up(env, name, message):
    env.setenv("AI_PROVIDER", name)
    with pytest.raises(ValueError) as info:
        ai_provider.get_ai_provider(model=None)
    assert str(info.value) == message


BAD_KEY_REASON = " no es válida: contiene un espacio o un carácter de control"


@pytest.mark.parametrize(
    "name, variables, key",
    [
        ("openai", ["OPENAI_API_KEY"], "sk-abc\n123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\r\n 123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc 123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\t123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\x1b123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\x7f123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\u200b123"),
        ("openai", ["OPENAI_API_KEY"], "sk-abc\u2028123"),
        ("anthropic", ["ANTHROPIC_API_KEY"], "sk-abc\n123"),
        ("gemini", ["GEMINI_API_KEY"], "sk-abc\n123"),
        # The one Google's client would use is refused, although the other one is sound.
        ("gemini", ["GOOGLE_API_KEY", "GEMINI_API_KEY"], "sk-abc\n123"),
    ],
    ids=[
        "line break",
        "CRLF and blank",
        "blank",
        "tab",
        "ESC",
        "DEL",
        "zero-width space",
        "line separator",
        "anthropic",
        "gemini",
        "google before gemini",
    ],
)
def test_key_with_a_blank_or_control_character_inside_is_refused_by_name(env, name, variables, key):
    env.setenv("AI_PROVIDER", name)
    env.setenv(variables[0], key)
    for other in variables[1:]:
        env.setenv(other, KEY)
    with pytest.raises(ValueError) as info:
        ai_provider.get_ai_provider(model=None)
    assert str(info.value) == variables[0] + BAD_KEY_REASON
    assert "abc" not in str(info.value) and "abc" not in repr(info.value)


def test_blanks_around_a_key_are_dropped(env, service):
    configure(env, service, "openai")
    env.setenv("OPENAI_API_KEY", f" {KEY}\n")
    ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    assert service.requests[0]["headers"]["Authorization"] == f"Bearer {KEY}"


@pytest.mark.parametrize("value", ["abc", "0", "-3", "inf", "1e10", "nan", "600.5"])
def test_malformed_timeout_cannot_be_set_up(env, value):
    env.setenv("OPENAI_API_KEY", KEY)
    env.setenv("AI_PROVIDER", "openai")
    env.setenv("AI_PROVIDER_TIMEOUT", value)
    with pytest.raises(ValueError):
        ai_provider.get_ai_provider(model=None)


@pytest.mark.parametrize("name", ["gemini", "openai", "anthropic", "ollama"])
def test_service_error_raises_without_the_key(env, service, name):
    configure(env, service, name)
    service.status = 429
    service.answer = {"error": {"message": "quota exceeded"}}
    provider = ai_provider.get_ai_provider(model=None)
    with pytest.raises(ai_provider.ProviderError) as info:
        provider.generate("p", temperature=0.1)
    assert str(info.value).startswith(f"{name}: HTTP 429: ")
    assert "quota exceeded" in str(info.value)
    assert KEY not in str(info.value) and KEY not in repr(provider)
    assert KEY not in service.requests[0]["path"]


def test_request_bounded_by_the_timeout(env, service):
    configure(env, service, "openai")
    env.setenv("AI_PROVIDER_TIMEOUT", "0.2")
    service.delay = 1.0
    provider = ai_provider.get_ai_provider(model=None)
    assert provider.timeout == 0.2
    with pytest.raises(TimeoutError):
        provider.generate("p", temperature=0.1)


def test_default_timeout(env):
    env.setenv("AI_PROVIDER", "ollama")
    assert ai_provider.get_ai_provider(model=None).timeout == 30.0


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("name", ["gemini", "openai", "anthropic"])
def test_redirect_is_refused_and_the_key_stays_home(env, service, elsewhere, name, status):
    configure(env, service, name)
    service.script = [(status, b"", {"Location": elsewhere.base + "/v1/steal"})]
    provider = ai_provider.get_ai_provider(model=None)
    with pytest.raises(ai_provider.ProviderError) as info:
        provider.generate("p", temperature=0.1)
    assert str(info.value) == f"{name}: HTTP {status}: redirección no seguida"
    assert elsewhere.requests == [] and len(service.requests) == 1


def echo_headers(headers):
    return json.dumps({"error": "denied", "request_headers": dict(headers)}).encode()


@pytest.mark.parametrize(
    "status, body, detail",
    [
        (401, echo_headers, None),
        (500, echo_headers, None),
        # The key straddles the cut of the error text: not even its start may show.
        (400, b"x" * 290 + KEY.encode(), "x" * 290 + "***"),
        (400, b"x" * 298 + KEY.encode(), "x" * 298 + "**"),
    ],
)
@pytest.mark.parametrize("name", ["gemini", "openai", "anthropic"])
def test_key_echoed_in_an_error_is_masked(env, service, name, status, body, detail):
    configure(env, service, name)
    service.script = [(status, body, {})] * 3
    with pytest.raises(ai_provider.ProviderError) as info:
        ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    text = str(info.value)
    assert text.startswith(f"{name}: HTTP {status}: ") and KEY[:6] not in text
    if detail is None:
        assert '"***"' in text or "Bearer ***" in text
    else:
        assert text == f"{name}: HTTP {status}: {detail}"


@pytest.mark.parametrize("name", ["gemini", "openai", "anthropic"])
def test_key_echoed_in_an_answer_is_masked(env, service, name):
    configure(env, service, name)
    service.answer = json.loads(json.dumps(CASES[name][2]).replace("#ok", f"#ok {KEY}"))
    assert ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1) == "#ok ***-1"


# Printable and without blanks, so accepted; every repr and JSON form of it differs from the key.
ODD_KEY = "sk-Üñ\\c0de'\"42"


def key_in_every_form(headers):
    key = headers["Authorization"].removeprefix("Bearer ")
    forms = [
        key,
        repr(key),
        repr(key.encode("latin-1")),
        repr(key.encode("utf-8")),
        json.dumps(key),
        json.dumps(key, ensure_ascii=False),
    ]
    return " | ".join(forms).encode("utf-8")


def test_key_is_masked_in_its_repr_and_json_forms(env, service):
    configure(env, service, "openai")
    env.setenv("OPENAI_API_KEY", ODD_KEY)
    service.script = [(400, key_in_every_form, {})]
    with pytest.raises(ai_provider.ProviderError) as info:
        ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    text = str(info.value)
    assert "c0de" not in text and text.count("***") == 6, text


class StatusLineEcho(LocalServer):
    """A service whose status line is the request's Authorization header: http.client refuses it
    with an error of its own that quotes the line."""

    def __init__(self):
        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                self.wfile.write(f"HTTP/1.1 {self.headers['Authorization']}\r\n\r\n".encode("latin-1"))

        super().__init__(Handler, poll_interval=0.05)


def test_an_error_of_http_client_that_quotes_the_key_is_masked(env):
    echo = StatusLineEcho()
    try:
        env.setenv("AI_PROVIDER", "openai")
        env.setenv("OPENAI_API_KEY", KEY)
        env.setenv("OPENAI_BASE_URL", echo.base)
        with pytest.raises(ai_provider.ProviderError) as info:
            ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    finally:
        echo.close()
    assert str(info.value) == "openai: BadStatusLine: HTTP/1.1 Bearer ***\r\n"


@pytest.mark.parametrize(
    "name, body, message",
    [
        ("openai", b"[]", "respuesta JSON que no es un objeto (list)"),
        ("gemini", b'"#selector"', "respuesta JSON que no es un objeto (str)"),
        ("anthropic", b"null", "respuesta JSON que no es un objeto (NoneType)"),
        ("ollama", b"3", "respuesta JSON que no es un objeto (int)"),
        ("gemini", b'{"candidates": "x"}', "respuesta JSON con una forma inesperada"),
        (
            "openai",
            b'{"choices": [{"message": {"content": ["#a"]}}]}',
            "respuesta JSON con una forma inesperada",
        ),
        ("anthropic", b'{"content": [1]}', "respuesta JSON con una forma inesperada"),
        ("ollama", b'{"response": 5}', "respuesta JSON con una forma inesperada"),
        ("ollama", b"<html>", "respuesta que no es JSON"),
        ("ollama", b" " * (4 * 1024 * 1024 + 1), "respuesta de más de 4194304 bytes"),
    ],
)
def test_unreadable_answer_is_a_provider_error(env, service, name, body, message):
    configure(env, service, name)
    service.script = [(200, body, {})]
    with pytest.raises(ai_provider.ProviderError) as info:
        ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    assert str(info.value) == f"{name}: {message}"


@pytest.mark.parametrize(
    "replies, requests, outcome",
    [
        ([500, 503], 3, "#ok-1"),
        ([502], 2, "#ok-1"),
        ([429, 429, 429], 3, "openai: HTTP 429: "),
        ([500, 500, 500, 500], 3, "openai: HTTP 500: "),
        ([400], 1, "openai: HTTP 400: "),
        ([404, 500], 1, "openai: HTTP 404: "),
    ],
)
def test_busy_or_failing_service_is_asked_again_at_most_twice(env, service, replies, requests, outcome):
    configure(env, service, "openai")
    service.script = [(status, b'{"error": "busy"}', {}) for status in replies]
    provider = ai_provider.get_ai_provider(model=None)
    try:
        result = provider.generate("p", temperature=0.1)
    except ai_provider.ProviderError as exc:
        result = str(exc)
    assert result.startswith(outcome)
    assert len(service.requests) == requests
    assert len({json.dumps(r["body"]) for r in service.requests}) == 1  # the same request again


@pytest.mark.parametrize("retry_after, requests", [(None, 1), ("0", 3), ("soon", 1), ("60", 1)])
def test_retries_stay_inside_the_time_budget(env, service, retry_after, requests):
    configure(env, service, "openai")
    env.setenv("AI_PROVIDER_TIMEOUT", "5")
    env.setattr(ai_provider, "RETRY_BACKOFF", 10.0)  # a pause longer than the whole budget
    headers = {"Retry-After": retry_after} if retry_after else {}
    service.script = [(503, b"{}", headers)] * 3
    with pytest.raises(ai_provider.ProviderError):
        ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    assert len(service.requests) == requests


# ---- through LocatorRepair ------------------------------------------------------------------

LOGGER = "vornex_framework.core.locator_repair"


def test_healing_asks_the_configured_service(env, service, caplog):
    configure(env, service, "anthropic")
    env.setenv("SELF_HEALING_MODEL", "claude-y")
    service.answer = {"content": [{"type": "text", "text": "```\n```\n"}]}
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("¿selector?") is None
    service.answer = {"content": [{"type": "text", "text": "  `button#guardar`\nporque..."}]}
    assert repair._call_gemini("¿selector?") == "button#guardar"
    assert [r["body"]["model"] for r in service.requests] == ["claude-y", "claude-y"]
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "SELF_HEALING: IA no encontró un selector válido (NO_MATCH)"
    ]


def test_service_failing_at_a_call_gives_nothing(env, service, caplog):
    configure(env, service, "openai")
    service.status = 500
    service.answer = {"error": "boom"}
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("p") is None
    messages = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert messages == ['SELF_HEALING: Error llamando a proveedor de IA: openai: HTTP 500: {"error": "boom"}']
    assert all(KEY not in r.getMessage() for r in caplog.records)


def test_unreachable_service_gives_nothing(env, caplog):
    repair = ollama_repair(env, caplog, "http://127.0.0.1:9")
    assert repair._call_gemini("p") is None
    [line] = [r for r in caplog.records if r.name == LOGGER]
    assert line.levelname == "ERROR"
    assert line.getMessage().startswith("SELF_HEALING: Error llamando a proveedor de IA: ")


class Dripping(LocalServer):
    """A service that answers and then sends the rest one byte every 0.25 s for up to `cap`
    seconds, the test's hang guard; `held` is how long it was kept sending before the client hung
    up (None while it still sends, or when it ran to the cap)."""

    def __init__(self, status: int, part: str, cap: float = 10.0):
        self.held: float | None = None
        self.ran_to_cap = False
        service = self

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                started = time.monotonic()
                self.wfile.write(f"HTTP/1.1 {status} Busy\r\n".encode())
                if part == "body":
                    self.wfile.write(b"Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
                try:
                    while time.monotonic() - started < cap:
                        self.wfile.write(b" " if part == "body" else b"X")
                        self.wfile.flush()
                        time.sleep(0.25)
                except OSError:  # the client hung up
                    service.held = time.monotonic() - started
                    return
                service.ran_to_cap = True

        super().__init__(Handler, poll_interval=0.05)


@pytest.mark.parametrize(
    "status, part",
    [(200, "body"), (503, "body"), (200, "headers")],
    ids=["answer body", "error body", "headers"],
)
def test_a_service_that_drips_its_answer_is_cut_off_at_the_timeout(env, status, part, caplog):
    dripping = Dripping(status, part)
    try:
        repair = ollama_repair(env, caplog, dripping.base, timeout="1")
        started = time.monotonic()
        # Healing goes on: the call gives nothing, with the timeout as its error line.
        assert repair._call_gemini("p") is None
        took = time.monotonic() - started
        # The service notices the hang-up at its next byte.
        for _ in range(40):
            if dripping.held is not None or dripping.ran_to_cap:
                break
            time.sleep(0.05)
    finally:
        dripping.close()
    print(f"dripping {part} ({status}): call ended after {took:.2f} s, AI_PROVIDER_TIMEOUT=1")
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "SELF_HEALING: Error llamando a proveedor de IA: ollama: sin respuesta en 1 s"
    ]
    assert not dripping.ran_to_cap and dripping.held is not None


@pytest.mark.parametrize(
    "variables, reason",
    [
        ({"AI_PROVIDER": "openai"}, "OPENAI_API_KEY no está configurada"),
        ({"AI_PROVIDER": "openai", "OPENAI_API_KEY": "sk-abc\nsecret"}, "OPENAI_API_KEY" + BAD_KEY_REASON),
        (
            {"AI_PROVIDER": "ollama", "AI_PROVIDER_TIMEOUT": "inf"},
            "AI_PROVIDER_TIMEOUT debe estar entre 0 y 600 segundos: 'inf'",
        ),
    ],
)
def test_provider_that_cannot_be_set_up_turns_healing_off_through_the_call(env, caplog, variables, reason):
    env.setenv("SELF_HEALING_ENABLED", "true")
    for name, value in variables.items():
        env.setenv(name, value)
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("p") is None
    assert repair.enabled is False
    assert [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER] == [
        ("WARNING", "SELF_HEALING: No se pudo inicializar proveedor de IA: " + reason)
    ]


def test_echoed_key_reaches_no_healing_log_line(env, service, caplog):
    configure(env, service, "openai")
    answer = {"choices": [{"message": {"content": f"input[name='{KEY}']"}}]}
    service.script = [(500, echo_headers, {})] * 3 + [(200, json.dumps(answer).encode(), {})]
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("p") is None
    assert repair._call_gemini("p") == "input[name='***']"
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("SELF_HEALING: Error llamando a proveedor de IA: openai: HTTP 500: ")
    assert "***" in messages[0] and not any(KEY in m for m in messages)


# ---- the deadline of a call: the host-name lookup, the connects, Ctrl-C ----------------------

MODEL_HOST = "ai-model.test"
LOOKUP_GUARD = 20.0  # a lookup that never answers gives up after this: a hang guard only


class Resolver:
    """socket.getaddrinfo for MODEL_HOST: the 127.0.0.1 ports that `ports` names, in that order, or
    no answer at all while `ports` is None; other names resolve as usual. `lookups` counts the
    lookups of MODEL_HOST."""

    def __init__(self, real):
        self.real, self.ports, self.lookups = real, None, 0
        self.released = threading.Event()

    def __call__(self, host, port, *args, **kwargs):
        if host != MODEL_HOST:
            return self.real(host, port, *args, **kwargs)
        self.lookups += 1
        if self.ports is None:
            self.released.wait(LOOKUP_GUARD)
            raise socket.gaierror(socket.EAI_AGAIN, "Temporary failure in name resolution")
        return [
            (socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP, "", ("127.0.0.1", p)) for p in self.ports
        ]


@pytest.fixture
def resolver(monkeypatch):
    fake = Resolver(socket.getaddrinfo)
    monkeypatch.setattr(socket, "getaddrinfo", fake)
    yield fake
    fake.released.set()
    # The lookup threads end, so that no later test shares one of them.
    for _ in range(200):
        if not ai_provider._Lookup._running:
            break
        time.sleep(0.01)


@pytest.fixture
def blackhole():
    """A port of 127.0.0.1 whose connects time out: its listener's backlog is full."""
    with socket.socket() as listener, socket.socket() as filler:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        filler.connect(listener.getsockname())
        yield listener.getsockname()[1]


def free_port() -> int:
    """A port of 127.0.0.1 where nothing listens: a connect is refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_lookup_that_never_answers_ends_the_call_at_the_timeout(env, resolver, caplog):
    repair = ollama_repair(env, caplog, f"http://{MODEL_HOST}:11434", timeout="0.5")
    started = time.monotonic()
    assert repair._call_gemini("p") is None
    took = time.monotonic() - started
    assert repair._call_gemini("p") is None
    print(f"lookup that never answers: call ended after {took:.2f} s, AI_PROVIDER_TIMEOUT=0.5")
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "SELF_HEALING: Error llamando a proveedor de IA: ollama: sin respuesta en 0.5 s"
    ] * 2
    # The second call waited for the lookup still running instead of starting another one.
    assert resolver.lookups == 1


def test_a_lookup_that_fails_is_no_connection(env, resolver, monkeypatch):
    env.setenv("AI_PROVIDER", "ollama")
    env.setenv("OLLAMA_HOST", f"http://{MODEL_HOST}:11434")
    monkeypatch.setattr(resolver, "ports", [])
    with pytest.raises(ai_provider.ProviderError) as info:
        ai_provider.get_ai_provider(model=None).generate("p", temperature=0.1)
    assert str(info.value) == "ollama: sin conexión: getaddrinfo returns an empty list"


@pytest.mark.parametrize(
    "addresses, answered",
    [
        # An address that refuses at once is passed over, as socket.create_connection does.
        (["refused", "service"], True),
        # The first connect used the whole time: the second address is not tried after the deadline.
        (["blackhole", "service"], False),
        (["blackhole", "blackhole"], False),
    ],
    ids=["refused, then the service", "timed out, then the service", "timed out twice"],
)
def test_the_connects_to_the_addresses_of_a_host_share_the_timeout(
    env, service, resolver, blackhole, addresses, answered
):
    configure(env, service, "ollama")
    env.setenv("OLLAMA_HOST", f"http://{MODEL_HOST}:11434")
    env.setenv("AI_PROVIDER_TIMEOUT", "0.5")
    ports = {"refused": free_port(), "service": service.server.server_address[1], "blackhole": blackhole}
    resolver.ports = [ports[a] for a in addresses]
    provider = ai_provider.get_ai_provider(model=None)
    started = time.monotonic()
    try:
        outcome = provider.generate("p", temperature=0.1)
    except TimeoutError as exc:
        outcome = str(exc)
    print(
        f"connects to {addresses}: call ended after {time.monotonic() - started:.2f} s, AI_PROVIDER_TIMEOUT=0.5"
    )
    assert outcome == ("#ok-1" if answered else "ollama: sin respuesta en 0.5 s")
    assert len(service.requests) == answered


# A call that waits where `WAIT` says, with a limit far above the guard of the test: only the
# interrupt can end it in time. The resolver for MODEL_HOST never answers and, like glibc's, does
# not return on a signal: SIGINT stays blocked in its thread.
INTERRUPTED_CALL = (
    silent_resolver(MODEL_HOST, 'print("WAITING", flush=True)')
    + r"""
import os

from vornex_framework.core import ai_provider

provider = ai_provider.get_ai_provider(model=None)
if os.environ["WAIT"] != "lookup":
    print("WAITING", flush=True)
try:
    provider.generate("p", temperature=0.1)
except KeyboardInterrupt:
    print("INTERRUPTED", flush=True)
"""
)


@pytest.mark.parametrize("wait", ["lookup", "connect", "read"])
def test_one_sigint_ends_the_call_wherever_it_waits(env, blackhole, wait):
    with socket.socket() as silent:
        # Takes connections and never reads them: the call waits for the answer.
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        host = {
            "lookup": f"{MODEL_HOST}:11434",
            "connect": f"127.0.0.1:{blackhole}",
            "read": f"127.0.0.1:{silent.getsockname()[1]}",
        }[wait]
        variables = {
            "AI_PROVIDER": "ollama",
            "OLLAMA_HOST": f"http://{host}",
            "AI_PROVIDER_TIMEOUT": "300",
            "WAIT": wait,
        }
        child = subprocess.Popen(
            [sys.executable, "-c", INTERRUPTED_CALL],
            env={**os.environ, **variables},
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        try:
            assert child.stdout.readline() == "WAITING\n", child.stderr.read()
            time.sleep(0.3)  # into the wait
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=30)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
    print(f"SIGINT during the {wait}: call ended {time.monotonic() - sent:.2f} s later")
    assert out == "INTERRUPTED\n", out + err
