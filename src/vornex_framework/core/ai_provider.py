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

A provider whose key is missing or holds a blank or a control character (a line break of a quoted
`.env` value: it could not travel in a header as it is), or an `AI_PROVIDER_TIMEOUT` that is not a
number of seconds above 0 and at most 600, cannot be created: `get_ai_provider` raises ValueError,
whose text names the variable and never shows the key. Each call of `generate` is bounded by
`AI_PROVIDER_TIMEOUT` seconds (30 when unset) in all: the host-name lookup, every connect (to each
address of the host in turn), the TLS handshake and every send and read of the socket get only
the time left of the call, so neither a resolver that does not answer nor a service that sends its
answer a byte at a time can hold it longer; the call then raises TimeoutError. The lookup runs in
a thread of its own, which the call stops waiting for at its deadline, and a Ctrl-C ends the call
at once wherever it waits. Within that budget an answer 429 or 5xx is asked again at most twice
after a short pause (Retry-After when the service names a short one), as the services' own
clients do.

Keys travel in request headers only, never in a URL, and only to the configured endpoint: a
redirect is never followed (urllib would copy the key's header to the host that Location names)
and is a ProviderError naming its status. A service may echo the request's headers, and Python's
own errors quote what they refuse in its repr form, so every text that leaves a provider
(exception texts, answer texts) has the key replaced by ``***``, as it is and in the forms a repr
or a JSON text gives it, and no provider shows its key in its text form. A host that cannot be
found or reached, any other failure of the connection, an answer that is not a JSON object, or one
whose body is larger than 4 MiB, is a ProviderError; only a call out of time is a TimeoutError.
"""

from __future__ import annotations

import functools
import http.client
import io
import json
import os
import socket
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import Any

DEFAULT_PROVIDER = "gemini"
DEFAULT_TIMEOUT = 30.0
# AI_PROVIDER_TIMEOUT above this (or not a finite number) is refused: a call of healing must end.
MAX_TIMEOUT = 600.0
# Longest part of an error answer that goes into an exception text.
_ERROR_BODY_LIMIT = 300
# Largest answer body read; a model's answer to a selector prompt is a few kilobytes.
MAX_ANSWER_BYTES = 4 * 1024 * 1024
# Answers 429 and 5xx are asked again at most this many times, after RETRY_BACKOFF seconds,
# then twice that, as long as the time budget of AI_PROVIDER_TIMEOUT allows.
MAX_RETRIES = 2
RETRY_BACKOFF = 0.5
_MAX_RETRY_AFTER = 8.0


class ProviderError(RuntimeError):
    """The AI service refused the request or answered something unreadable."""


def _env(name: str) -> str:
    return os.environ.get(name, "").strip()


def _timeout() -> float:
    raw = os.environ.get("AI_PROVIDER_TIMEOUT", "")
    if not raw.strip():
        return DEFAULT_TIMEOUT
    value = float(raw)
    if not 0 < value <= MAX_TIMEOUT:
        raise ValueError(f"AI_PROVIDER_TIMEOUT debe estar entre 0 y {MAX_TIMEOUT:g} segundos: {raw!r}")
    return value


def _time_left(deadline: float) -> float:
    """Seconds until deadline; TimeoutError when it has passed."""
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        raise TimeoutError("timed out")
    return remaining


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    """A redirect would carry the key's header to whatever host Location names: refuse it."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):  # noqa: ANN001 (urllib's signature)
        return None


class _DeadlineReader(io.RawIOBase):
    """The socket reads of one response, each given only the time left until the call's deadline:
    a socket's time-out bounds one read, so a service that drips its headers or its body would
    otherwise hold the call as long as it keeps sending."""

    def __init__(self, raw: io.RawIOBase, sock: Any, deadline: float):
        super().__init__()
        self._raw, self._sock, self._deadline = raw, sock, deadline

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int | None:
        self._sock.settimeout(_time_left(self._deadline))
        return self._raw.readinto(buffer)

    def fileno(self) -> int:
        return self._raw.fileno()

    def close(self) -> None:
        if not self.closed:
            self._raw.close()
        super().close()


class _DeadlineResponse(http.client.HTTPResponse):
    def __init__(self, sock: Any, *args: Any, deadline: float, **kwargs: Any):
        super().__init__(sock, *args, **kwargs)
        self.fp = io.BufferedReader(_DeadlineReader(self.fp.detach(), sock, deadline))


class _Lookup:
    """One host-name lookup, run in a thread of its own: getaddrinfo takes no time-out and does not
    return on a signal, so a call waits for the thread only until its deadline, and a Ctrl-C ends
    that wait at once. A lookup still running when another call needs the same name is shared, so
    a resolver that never answers holds at most one thread per name."""

    _running: dict[tuple[str, int], _Lookup] = {}
    _guard = threading.Lock()

    def __init__(self, host: str, port: int):
        self._name = (host, port)
        self._done = threading.Event()
        self._addresses: list[tuple[Any, ...]] = []
        self._error: Exception | None = None

    @classmethod
    def addresses(cls, host: str, port: int, deadline: float) -> list[tuple[Any, ...]]:
        """getaddrinfo's stream addresses of host, TimeoutError when they come after deadline."""
        with cls._guard:
            lookup = cls._running.get((host, port))
            if lookup is None:
                lookup = cls._running[(host, port)] = cls(host, port)
                try:
                    threading.Thread(target=lookup._run, name="ai-provider-lookup", daemon=True).start()
                except BaseException:
                    del cls._running[(host, port)]
                    raise
        if not lookup._done.wait(_time_left(deadline)):
            raise TimeoutError("timed out")
        if lookup._error is not None:
            raise lookup._error.with_traceback(None)
        return lookup._addresses

    def _run(self) -> None:
        try:
            self._addresses = socket.getaddrinfo(*self._name, 0, socket.SOCK_STREAM)
        except Exception as exc:  # the waiting call raises it, as socket.create_connection would
            self._error = exc
        finally:
            with self._guard:
                del self._running[self._name]
            self._done.set()


class _DeadlineConnection:
    """Connection mixin that keeps the deadline of the call: urllib makes the connection as the
    request is opened, with the time left of the call as its time-out. The lookup, each connect,
    each send and each read of the response get only the time left until that deadline; a socket's
    own time-out would bound each of them alone, and a host whose two addresses both time out
    would take twice the limit."""

    timeout: float
    sock: Any
    auto_open: int

    def __init__(self, *args: Any, **kwargs: Any):
        opened = time.monotonic()  # before HTTPS's own set-up, which loads the trusted certificates
        super().__init__(*args, **kwargs)
        self._deadline = opened + self.timeout
        self._create_connection = self._connect
        self.response_class = functools.partial(_DeadlineResponse, deadline=self._deadline)

    def _connect(self, address: tuple[str, int], timeout: Any = None, source_address: Any = None) -> Any:
        """socket.create_connection against the deadline: the addresses in turn, the last error
        when none answers."""
        error: OSError = OSError("getaddrinfo returns an empty list")
        for family, kind, proto, _, sockaddr in _Lookup.addresses(*address, self._deadline):
            time_left = _time_left(self._deadline)
            try:
                sock = socket.socket(family, kind, proto)
            except OSError as exc:
                error = exc
                continue
            try:
                sock.settimeout(time_left)
                if source_address:
                    sock.bind(source_address)
                sock.connect(sockaddr)
                # What follows at once (the TLS handshake, the request) gets what is left now.
                sock.settimeout(_time_left(self._deadline))
                return sock
            except BaseException as exc:
                sock.close()
                if not isinstance(exc, OSError):
                    raise
                error = exc
        raise error

    def send(self, data: Any) -> None:
        if self.sock is None and self.auto_open:
            self.connect()
        if self.sock is not None:
            self.sock.settimeout(_time_left(self._deadline))
        super().send(data)


class _HTTPConnection(_DeadlineConnection, http.client.HTTPConnection):
    pass


class _HTTPSConnection(_DeadlineConnection, http.client.HTTPSConnection):
    pass


_DEADLINE_CONNECTIONS = {
    http.client.HTTPConnection: _HTTPConnection,
    http.client.HTTPSConnection: _HTTPSConnection,
}


class _DeadlineHandler:
    """Handler mixin: urllib's own HTTP and HTTPS handling, over the connections above."""

    def do_open(self, http_class, req, **kwargs):  # noqa: ANN001 (urllib's signature)
        return super().do_open(_DEADLINE_CONNECTIONS.get(http_class, http_class), req, **kwargs)


class _HTTPHandler(_DeadlineHandler, urllib.request.HTTPHandler):
    pass


class _HTTPSHandler(_DeadlineHandler, urllib.request.HTTPSHandler):
    pass


_opener = urllib.request.build_opener(_NoRedirect, _HTTPHandler, _HTTPSHandler)


def _retry_delay(attempt: int, retry_after: str | None) -> float:
    try:
        asked = float(retry_after or "")
    except ValueError:
        asked = -1.0
    if 0 <= asked <= _MAX_RETRY_AFTER:
        return asked
    return RETRY_BACKOFF * 2**attempt


class _HTTPProvider:
    """One AI service reached over HTTP with a JSON request and a JSON answer."""

    name = ""
    default_model = ""

    def __init__(self, model: str | None, base_url: str, timeout: float, key: str | None = None):
        self.model = model or self.default_model
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout
        self._key = key
        self._shown_keys = _shown_forms(key) if key else []

    def __repr__(self) -> str:
        return f"<{type(self).__name__} model={self.model!r} base_url={self.base_url!r}>"

    def _headers(self) -> dict[str, str]:
        return {}

    def _redact(self, text: str) -> str:
        """The text with the key replaced by ***: services echo request headers in their errors."""
        for shown in self._shown_keys:
            text = text.replace(shown, "***")
        return text

    def _fail(self, detail: str) -> ProviderError:
        return ProviderError(self._redact(f"{self.name}: {detail}"))

    def _read(self, response: Any) -> bytes:
        body = response.read(MAX_ANSWER_BYTES + 1)
        if len(body) > MAX_ANSWER_BYTES:
            raise self._fail(f"respuesta de más de {MAX_ANSWER_BYTES} bytes")
        return body

    def _post(self, path: str, payload: dict[str, Any]) -> dict[str, Any]:
        try:
            body = self._exchange(path, payload)
        except TimeoutError:
            # The deadline of the call and a socket's own time-out read the same.
            raise TimeoutError(f"{self.name}: sin respuesta en {self.timeout:g} s") from None
        except ProviderError:
            raise
        except Exception as exc:
            # What http.client and ssl raise on their own (a status line that is not HTTP, a
            # connection reset in the middle of the answer) may quote what the service sent.
            raise self._fail(f"{type(exc).__name__}: {exc}") from None
        try:
            answer = json.loads(body)
        except ValueError:
            raise self._fail("respuesta que no es JSON") from None
        if not isinstance(answer, dict):
            raise self._fail(f"respuesta JSON que no es un objeto ({type(answer).__name__})")
        return answer

    def _exchange(self, path: str, payload: dict[str, Any]) -> bytes:
        """The body of the service's answer, asked again after a 429 or 5xx while time is left."""
        headers = {"Content-Type": "application/json", "Accept": "application/json", **self._headers()}
        data = json.dumps(payload).encode("utf-8")
        deadline = time.monotonic() + self.timeout
        attempt = 0
        while True:
            request = urllib.request.Request(self.base_url + path, data=data, headers=headers, method="POST")
            try:
                with _opener.open(request, timeout=_time_left(deadline)) as response:
                    return self._read(response)
            except urllib.error.HTTPError as exc:
                with exc:
                    if 300 <= exc.code < 400:
                        raise self._fail(f"HTTP {exc.code}: redirección no seguida") from None
                    # Masked before it is cut, so that no part of a key survives the cut.
                    detail = self._redact(self._read(exc).decode("utf-8", "replace"))[:_ERROR_BODY_LIMIT]
                    retry_after = exc.headers.get("Retry-After") if exc.headers else None
                if exc.code == 429 or exc.code >= 500:
                    delay = _retry_delay(attempt, retry_after)
                    if attempt < MAX_RETRIES and time.monotonic() + delay < deadline:
                        attempt += 1
                        time.sleep(delay)
                        continue
                raise self._fail(f"HTTP {exc.code}: {detail}") from None
            except urllib.error.URLError as exc:
                if isinstance(exc.reason, TimeoutError):  # the lookup or the connects used the time up
                    raise TimeoutError from None
                raise self._fail(f"sin conexión: {exc.reason}") from None

    def _request(self, prompt: str, temperature: float) -> tuple[str, dict[str, Any]]:
        raise NotImplementedError

    def _text(self, answer: dict[str, Any]) -> Any:
        raise NotImplementedError

    def generate(self, prompt: str, temperature: float = 0.1) -> str | None:
        answer = self._post(*self._request(prompt, temperature))
        try:
            text = self._text(answer)
            if text is not None and not isinstance(text, str):
                raise TypeError(type(text).__name__)
        except (AttributeError, TypeError, LookupError):  # a field of the wrong kind inside the answer
            raise self._fail("respuesta JSON con una forma inesperada") from None
        return self._redact(text) if text else None


class GeminiProvider(_HTTPProvider):
    name = "gemini"
    default_model = "gemini-2.5-flash"

    def _headers(self) -> dict[str, str]:
        return {"x-goog-api-key": self._key or ""}

    def _request(self, prompt: str, temperature: float) -> tuple[str, dict[str, Any]]:
        model = urllib.parse.quote(self.model, safe="")
        return f"/v1beta/models/{model}:generateContent", {
            "contents": [{"role": "user", "parts": [{"text": prompt}]}],
            "generationConfig": {"temperature": temperature},
        }

    def _text(self, answer: dict[str, Any]) -> Any:
        candidates = answer.get("candidates") or []
        if not candidates:
            return None
        parts = (candidates[0].get("content") or {}).get("parts") or []
        return "".join(part.get("text", "") for part in parts)


class OpenAIProvider(_HTTPProvider):
    name = "openai"
    default_model = "gpt-4o-mini"

    def _headers(self) -> dict[str, str]:
        return {"Authorization": f"Bearer {self._key}"}

    def _request(self, prompt: str, temperature: float) -> tuple[str, dict[str, Any]]:
        return "/chat/completions", {
            "model": self.model,
            "messages": [{"role": "user", "content": prompt}],
            "temperature": temperature,
        }

    def _text(self, answer: dict[str, Any]) -> Any:
        choices = answer.get("choices") or []
        if not choices:
            return None
        return (choices[0].get("message") or {}).get("content")


class AnthropicProvider(_HTTPProvider):
    name = "anthropic"
    default_model = "claude-3-5-haiku-latest"
    api_version = "2023-06-01"
    max_tokens = 1024

    def _headers(self) -> dict[str, str]:
        return {"x-api-key": self._key or "", "anthropic-version": self.api_version}

    def _request(self, prompt: str, temperature: float) -> tuple[str, dict[str, Any]]:
        return "/v1/messages", {
            "model": self.model,
            "max_tokens": self.max_tokens,
            "temperature": temperature,
            "messages": [{"role": "user", "content": prompt}],
        }

    def _text(self, answer: dict[str, Any]) -> Any:
        blocks = answer.get("content") or []
        return "".join(b.get("text", "") for b in blocks if b.get("type") == "text")


class OllamaProvider(_HTTPProvider):
    name = "ollama"
    default_model = "llama3.2"

    def _request(self, prompt: str, temperature: float) -> tuple[str, dict[str, Any]]:
        return "/api/generate", {
            "model": self.model,
            "prompt": prompt,
            "stream": False,
            "options": {"temperature": temperature},
        }

    def _text(self, answer: dict[str, Any]) -> Any:
        return answer.get("response")


def _ollama_base(host: str) -> str:
    """OLLAMA_HOST as the ollama client reads it: scheme and port may be left out."""
    if not host:
        return "http://localhost:11434"
    if "://" not in host:
        host = "http://" + host
    parts = urllib.parse.urlsplit(host)
    netloc = parts.netloc if parts.port else f"{parts.hostname}:11434"
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path.rstrip("/"), "", ""))


def _shown_forms(key: str) -> list[str]:
    """The key as a text may show it: as it is, inside the repr of a text or of its bytes (what
    Python's own errors quote), or inside a JSON string (what a service echoes); longest first, so
    that no form is masked only in part."""
    forms = {key, repr(key)[1:-1], json.dumps(key)[1:-1], json.dumps(key, ensure_ascii=False)[1:-1]}
    for encoding in ("utf-8", "latin-1"):  # http.client sends headers as latin-1
        try:
            forms.add(repr(key.encode(encoding))[2:-1])
        except UnicodeEncodeError:
            pass
    return sorted(forms, key=len, reverse=True)


def _api_key(names: tuple[str, ...], missing: str) -> str:
    """The value of the first of the variables that is set. A key with a blank or a control
    character inside (a line break of a quoted .env value) is refused: it would not reach the
    service as it is, and http.client's refusal would quote it."""
    for name in names:
        key = _env(name)
        if key:
            if any(ch.isspace() or not ch.isprintable() for ch in key):
                raise ValueError(f"{name} no es válida: contiene un espacio o un carácter de control")
            return key
    raise ValueError(missing)


def get_ai_provider(model: str | None = None) -> _HTTPProvider:
    """Provider of the service named by AI_PROVIDER; ValueError when it cannot be set up."""
    choice = _env("AI_PROVIDER").lower() or DEFAULT_PROVIDER
    timeout = _timeout()
    if choice == "gemini":
        # Google's own client prefers GOOGLE_API_KEY when both are set.
        key = _api_key(
            ("GOOGLE_API_KEY", "GEMINI_API_KEY"), "GEMINI_API_KEY (o GOOGLE_API_KEY) no está configurada"
        )
        base = _env("GOOGLE_GEMINI_BASE_URL") or "https://generativelanguage.googleapis.com"
        return GeminiProvider(model, base, timeout, key)
    if choice == "openai":
        key = _api_key(("OPENAI_API_KEY",), "OPENAI_API_KEY no está configurada")
        return OpenAIProvider(model, _env("OPENAI_BASE_URL") or "https://api.openai.com/v1", timeout, key)
    if choice == "anthropic":
        key = _api_key(("ANTHROPIC_API_KEY",), "ANTHROPIC_API_KEY no está configurada")
        return AnthropicProvider(
            model, _env("ANTHROPIC_BASE_URL") or "https://api.anthropic.com", timeout, key
        )
    if choice == "ollama":
        return OllamaProvider(model, _ollama_base(_env("OLLAMA_HOST")), timeout)
    raise ValueError(f"AI_PROVIDER no soportado: {choice!r} (gemini, openai, anthropic u ollama)")
