"""AI provider for locator healing.

`get_ai_provider(model=None)` returns a provider for the service named by `AI_PROVIDER`
(gemini by default, openai, anthropic or ollama). Its `generate(prompt, temperature=...)` sends
one prompt to that service's HTTP API and returns the answer text, or None when the service
answered nothing. Only the standard library is used.

Keys and endpoints come from the environment variables that the services' own clients read:

| provider  | key                               | endpoint (default)                                       |
|-----------|-----------------------------------|----------------------------------------------------------|
| gemini    | GOOGLE_API_KEY, else GEMINI_API_KEY | GOOGLE_GEMINI_BASE_URL (https://generativelanguage.googleapis.com) |
| openai    | OPENAI_API_KEY                    | OPENAI_BASE_URL (https://api.openai.com/v1)              |
| anthropic | ANTHROPIC_API_KEY                 | ANTHROPIC_BASE_URL (https://api.anthropic.com)           |
| ollama    | none                              | OLLAMA_HOST (http://localhost:11434)                     |

A provider whose key is missing cannot be created: `get_ai_provider` raises ValueError. Every
request is bounded by `AI_PROVIDER_TIMEOUT` seconds (30 when unset). Keys travel in request
headers only, never in a URL, and no provider shows its key in its text form or its errors.
"""

from __future__ import annotations

import json
import os
import urllib.error
import urllib.parse
import urllib.request
from typing import Any

DEFAULT_PROVIDER = "gemini"
DEFAULT_TIMEOUT = 30.0
# Longest part of an error answer that goes into an exception text.
_ERROR_BODY_LIMIT = 300


class ProviderError(RuntimeError):
    """The AI service refused the request or answered something unreadable."""


def _env(name: str) -> str:
    return os.environ.get(name, "").strip()


def _timeout() -> float:
    raw = os.environ.get("AI_PROVIDER_TIMEOUT", "")
    if not raw.strip():
        return DEFAULT_TIMEOUT
    value = float(raw)
    if not value > 0:
        raise ValueError(f"AI_PROVIDER_TIMEOUT debe ser mayor que 0: {raw!r}")
    return value


class _HTTPProvider:
    """One AI service reached over HTTP with a JSON request and a JSON answer."""

    name = ""
    default_model = ""

    def __init__(self, model: str | None, base_url: str, timeout: float, key: str | None = None):
        self.model = model or self.default_model
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout
        self._key = key

    def __repr__(self) -> str:
        return f"<{type(self).__name__} model={self.model!r} base_url={self.base_url!r}>"

    def _headers(self) -> dict[str, str]:
        return {}

    def _post(self, path: str, payload: dict[str, Any]) -> Any:
        headers = {"Content-Type": "application/json", "Accept": "application/json", **self._headers()}
        request = urllib.request.Request(
            self.base_url + path, data=json.dumps(payload).encode("utf-8"), headers=headers, method="POST"
        )
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as response:
                body = response.read()
        except urllib.error.HTTPError as exc:
            detail = exc.read().decode("utf-8", "replace")[:_ERROR_BODY_LIMIT]
            raise ProviderError(f"{self.name}: HTTP {exc.code}: {detail}") from None
        try:
            return json.loads(body)
        except ValueError:
            raise ProviderError(f"{self.name}: respuesta que no es JSON") from None

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        raise NotImplementedError


class GeminiProvider(_HTTPProvider):
    name = "gemini"
    default_model = "gemini-2.5-flash"

    def _headers(self) -> dict[str, str]:
        return {"x-goog-api-key": self._key or ""}

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        model = urllib.parse.quote(self.model, safe="")
        answer = self._post(
            f"/v1beta/models/{model}:generateContent",
            {
                "contents": [{"role": "user", "parts": [{"text": prompt}]}],
                "generationConfig": {"temperature": temperature},
            },
        )
        candidates = answer.get("candidates") or []
        if not candidates:
            return None
        parts = (candidates[0].get("content") or {}).get("parts") or []
        return "".join(part.get("text", "") for part in parts) or None


class OpenAIProvider(_HTTPProvider):
    name = "openai"
    default_model = "gpt-4o-mini"

    def _headers(self) -> dict[str, str]:
        return {"Authorization": f"Bearer {self._key}"}

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        answer = self._post(
            "/chat/completions",
            {
                "model": self.model,
                "messages": [{"role": "user", "content": prompt}],
                "temperature": temperature,
            },
        )
        choices = answer.get("choices") or []
        if not choices:
            return None
        return (choices[0].get("message") or {}).get("content") or None


class AnthropicProvider(_HTTPProvider):
    name = "anthropic"
    default_model = "claude-3-5-haiku-latest"
    api_version = "2023-06-01"
    max_tokens = 1024

    def _headers(self) -> dict[str, str]:
        return {"x-api-key": self._key or "", "anthropic-version": self.api_version}

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        answer = self._post(
            "/v1/messages",
            {
                "model": self.model,
                "max_tokens": self.max_tokens,
                "temperature": temperature,
                "messages": [{"role": "user", "content": prompt}],
            },
        )
        blocks = answer.get("content") or []
        return "".join(b.get("text", "") for b in blocks if b.get("type") == "text") or None


class OllamaProvider(_HTTPProvider):
    name = "ollama"
    default_model = "llama3.2"

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        answer = self._post(
            "/api/generate",
            {
                "model": self.model,
                "prompt": prompt,
                "stream": False,
                "options": {"temperature": temperature},
            },
        )
        return answer.get("response") or None


def _ollama_base(host: str) -> str:
    """OLLAMA_HOST as the ollama client reads it: scheme and port may be left out."""
    if not host:
        return "http://localhost:11434"
    if "://" not in host:
        host = "http://" + host
    parts = urllib.parse.urlsplit(host)
    netloc = parts.netloc if parts.port else f"{parts.hostname}:11434"
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path.rstrip("/"), "", ""))


def _require(value: str, message: str) -> str:
    if not value:
        raise ValueError(message)
    return value


def get_ai_provider(model: str | None = None) -> _HTTPProvider:
    """Provider of the service named by AI_PROVIDER; ValueError when it cannot be set up."""
    choice = _env("AI_PROVIDER").lower() or DEFAULT_PROVIDER
    timeout = _timeout()
    if choice == "gemini":
        # Google's own client prefers GOOGLE_API_KEY when both are set.
        key = _require(
            _env("GOOGLE_API_KEY") or _env("GEMINI_API_KEY"),
            "GEMINI_API_KEY (o GOOGLE_API_KEY) no está configurada",
        )
        base = _env("GOOGLE_GEMINI_BASE_URL") or "https://generativelanguage.googleapis.com"
        return GeminiProvider(model, base, timeout, key)
    if choice == "openai":
        key = _require(_env("OPENAI_API_KEY"), "OPENAI_API_KEY no está configurada")
        return OpenAIProvider(model, _env("OPENAI_BASE_URL") or "https://api.openai.com/v1", timeout, key)
    if choice == "anthropic":
        key = _require(_env("ANTHROPIC_API_KEY"), "ANTHROPIC_API_KEY no está configurada")
        return AnthropicProvider(
            model, _env("ANTHROPIC_BASE_URL") or "https://api.anthropic.com", timeout, key
        )
    if choice == "ollama":
        return OllamaProvider(model, _ollama_base(_env("OLLAMA_HOST")), timeout)
    raise ValueError(f"AI_PROVIDER no soportado: {choice!r} (gemini, openai, anthropic u ollama)")
