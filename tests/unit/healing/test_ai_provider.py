"""The AI provider layer against small HTTP servers on 127.0.0.1 that answer as each service does."""

from __future__ import annotations

import json
import logging
import time

import pytest

from support import LocalServer, QuietHandler
from vornex_framework.core import ai_provider
from vornex_framework.core.locator_repair import LocatorRepair

KEY = "sk-secret-0123456789"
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
    """Records every request and answers with (status, JSON body) chosen by the test."""

    def __init__(self):
        self.requests: list[dict] = []
        self.status, self.answer, self.delay = 200, {}, 0.0
        service = self

        class Handler(QuietHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                service.requests.append(
                    {"path": self.path, "headers": self.headers, "body": json.loads(body)}
                )
                time.sleep(service.delay)
                try:
                    self.reply(service.status, json.dumps(service.answer).encode(), "application/json")
                except OSError:
                    pass

        super().__init__(Handler, poll_interval=0.05)


@pytest.fixture
def service():
    s = Service()
    yield s
    s.close()


@pytest.fixture
def env(clean_env, monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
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


@pytest.mark.parametrize("value", ["abc", "0", "-3"])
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
    env.setenv("AI_PROVIDER", "ollama")
    env.setenv("OLLAMA_HOST", "http://127.0.0.1:9")
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("p") is None
    [line] = [r for r in caplog.records if r.name == LOGGER]
    assert line.levelname == "ERROR"
    assert line.getMessage().startswith("SELF_HEALING: Error llamando a proveedor de IA: ")


def test_missing_key_turns_healing_off_through_the_call(env, caplog):
    env.setenv("SELF_HEALING_ENABLED", "true")
    env.setenv("AI_PROVIDER", "openai")
    repair = LocatorRepair()
    caplog.set_level(logging.DEBUG)
    assert repair._call_gemini("p") is None
    assert repair.enabled is False
    assert [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER] == [
        (
            "WARNING",
            "SELF_HEALING: No se pudo inicializar proveedor de IA: OPENAI_API_KEY no está configurada",
        )
    ]
