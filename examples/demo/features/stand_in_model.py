"""A stand-in AI model server on 127.0.0.1 for runs where no AI service is reachable.

It speaks the generate endpoint of an Ollama server (POST /api/generate, JSON in and out), so the
package's real provider code reaches it with `AI_PROVIDER=ollama` and `OLLAMA_HOST` set to its
address. It answers from the prompt it receives: the first element of the page markup whose id,
name, aria-label or placeholder matches the element name of the prompt, as a CSS selector, skipping
selectors that the prompt lists as already rejected; "NO_MATCH" when there is none. A real run
points `AI_PROVIDER` at a real service instead.

The demo's environment.py starts it when no AI provider is configured; bench/bench_healing.py and
the healing tests use it too.

    with StandInModel() as model:
        os.environ.update(AI_PROVIDER="ollama", OLLAMA_HOST=model.url)
"""

from __future__ import annotations

import html.parser
import http.server
import json
import re
import threading

_ELEMENT_NAME = re.compile(r'Considera el nombre del elemento "(.*?)" como pista', re.S)
_MARKUP = re.compile(r"```html\n(.*)\n```", re.S)
_REJECTED = re.compile(r"^  \d+\. `(.*?)` → ", re.M)
_ATTRIBUTES = ("id", "name", "aria-label", "placeholder")


def _key(text: str) -> str:
    return re.sub(r"[\W_]+", "", text.lower())


class _Candidates(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found: list[tuple[str, str, str]] = []  # (attribute, value, selector)

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in _ATTRIBUTES and value:
                selector = (
                    f"#{value}"
                    if name == "id" and re.fullmatch(r"[A-Za-z][\w-]*", value)
                    else f'{tag}[{name}="{value}"]'
                )
                self.found.append((name, value, selector))


def answer(prompt: str) -> str:
    """The selector the stand-in model gives for a healing prompt."""
    name = _ELEMENT_NAME.search(prompt)
    markup = _MARKUP.search(prompt)
    if not name or not markup:
        return "NO_MATCH"
    wanted = _key(name.group(1))
    rejected = set(_REJECTED.findall(prompt))
    parser = _Candidates()
    parser.feed(markup.group(1))
    candidates = [
        sel
        for _, value, sel in parser.found
        if sel not in rejected and wanted and (_key(value) == wanted or wanted in _key(value))
    ]
    return candidates[0] if candidates else "NO_MATCH"


class StandInModel:
    """The server, on a free port of 127.0.0.1, in a daemon thread; `requests` counts the prompts."""

    def __init__(self):
        self.requests = 0
        model = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):  # noqa: N802 (http.server's name)
                if self.path != "/api/generate":
                    self.send_error(404)
                    return
                length = int(self.headers.get("Content-Length", "0"))
                request = json.loads(self.rfile.read(length) or b"{}")
                model.requests += 1
                body = json.dumps(
                    {
                        "model": request.get("model"),
                        "response": answer(request.get("prompt", "")),
                        "done": True,
                    }
                ).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self) -> StandInModel:
        self._thread.start()
        return self

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self) -> StandInModel:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
