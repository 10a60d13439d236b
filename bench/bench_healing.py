"""Locator healing: a first heal through the AI provider versus the same heal served from the cache.

The first heal goes through the package's real provider code (AI_PROVIDER=ollama) to a stand-in
model server on 127.0.0.1 and checks the suggestion on a real Chromium page; the second call with
the same failed selector and URL is answered from the cache. Prints the median time of each and
the number of page round trips (operations that reach the browser) each one makes.

Then the element locator's `find` as a step uses it, against an OpenAI-compatible stand-in on
127.0.0.1 that fences its answer as chat models often do (```css, the selector, ```): the first
find of a stale selector (its wait for the selector, then the heal) and the next find of the same
stale selector on the same address. Prints the median time and the model calls of each.

    .venv/bin/python bench/bench_healing.py [--rounds N]
"""

from __future__ import annotations

import argparse
import contextlib
import http.server
import io
import json
import os
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples" / "demo" / "features"))

from playwright.sync_api import sync_playwright  # noqa: E402

import stand_in_model  # noqa: E402
from stand_in_model import StandInModel  # noqa: E402
from vornex_framework.core.element_locator import ElementLocator  # noqa: E402
from vornex_framework.core.locator_repair import LocatorRepair  # noqa: E402

ROWS = 300
PAGE = (
    "<!doctype html><html><head><title>Pedidos</title><style>td{padding:2px}</style></head><body>"
    "<header><nav>" + "".join(f'<a href="/s{n}">Sección {n}</a>' for n in range(20)) + "</nav>"
    '<button id="login-button" class="btn primary">Entrar</button></header>'
    "<main><table>"
    + "".join(f'<tr><td class="c">Pedido {n}</td><td><input name="qty{n}"></td></tr>' for n in range(ROWS))
    + "</table></main>"
    "<script>window.analytics = true;</script></body></html>"
)
FAILED = "#btn-login-viejo"
ELEMENT = "login_button"


class _CountingLocator:
    def __init__(self, real, trips):
        self._real, self._trips = real, trips

    def nth(self, index):  # builds a selector, no round trip
        return _CountingLocator(self._real.nth(index), self._trips)

    def __getattr__(self, name):
        self._trips.append(name)
        return getattr(self._real, name)


class CountingPage:
    """The real page; every operation that reaches the browser is counted (url and locator do not)."""

    def __init__(self, page):
        self._page = page
        self.trips: list[str] = []

    @property
    def url(self):
        return self._page.url

    def locator(self, selector):
        return _CountingLocator(self._page.locator(selector), self.trips)

    def __getattr__(self, name):
        self.trips.append(name)
        return getattr(self._page, name)


class _Quiet(http.server.BaseHTTPRequestHandler):
    def reply(self, content_type: str, body: bytes) -> None:
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def serving(handler: type[http.server.BaseHTTPRequestHandler]):
    """Serves handler on a free port of 127.0.0.1 from a daemon thread; yields the base address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def served(html: str):
    body = html.encode("utf-8")

    class Handler(_Quiet):
        def do_GET(self):  # noqa: N802
            self.reply("text/html; charset=utf-8", body)

    with serving(Handler) as base:
        yield f"{base}/pedidos"


@contextlib.contextmanager
def fencing_openai_model():
    """An OpenAI-compatible chat endpoint that answers the stand-in model's selector in a css fence;
    yields (base address, list of the prompts it received)."""
    prompts: list[str] = []

    class Handler(_Quiet):
        def do_POST(self):  # noqa: N802
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            prompt = request["messages"][0]["content"]
            prompts.append(prompt)
            content = f"```css\n{stand_in_model.answer(prompt)}\n```"
            body = json.dumps({"choices": [{"message": {"role": "assistant", "content": content}}]}).encode()
            self.reply("application/json", body)

    with serving(Handler) as base:
        yield f"{base}/v1", prompts


def timed_find(locator, page, prompts):
    quiet = io.StringIO()
    before = len(prompts)
    start = time.perf_counter()
    with contextlib.redirect_stdout(quiet):
        found = locator.find(page, FAILED, ELEMENT)
        text = found.text_content()
    elapsed = time.perf_counter() - start
    if text != "Entrar":
        raise SystemExit(f"find gave the element {text!r}")
    return elapsed, len(prompts) - before


def bench_find(page, rounds):
    with fencing_openai_model() as (base, prompts):
        os.environ.update(
            SELF_HEALING_ENABLED="true", AI_PROVIDER="openai", OPENAI_API_KEY="local", OPENAI_BASE_URL=base
        )
        first, again = [], []
        for _ in range(rounds):
            locator = ElementLocator()  # a new healing object: nothing healed yet
            first.append(timed_find(locator, page, prompts))
            again.append(timed_find(locator, page, prompts))
    return first, again


def timed_heal(repair, page):
    counting = CountingPage(page)
    quiet = io.StringIO()
    start = time.perf_counter()
    with contextlib.redirect_stdout(quiet):
        result = repair.attempt_heal(
            counting, FAILED, ELEMENT, "click", "When pulso el botón de entrar", "Acceso", "Login"
        )
    elapsed = time.perf_counter() - start
    return result, elapsed, len(counting.trips)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--find-rounds", type=int, default=5, help="rounds of the find part (each waits 2 s)")
    args = parser.parse_args()

    with StandInModel() as model, served(PAGE) as url, sync_playwright() as pw:
        os.environ.update(SELF_HEALING_ENABLED="true", AI_PROVIDER="ollama", OLLAMA_HOST=model.url)
        browser = pw.chromium.launch(headless=True)
        page = browser.new_page()
        page.goto(url)
        first, cached = [], []
        for _ in range(args.rounds):
            repair = LocatorRepair()  # empty cache: the first call runs the whole loop
            before = model.requests
            result, seconds, trips = timed_heal(repair, page)
            if result != "#login-button":
                raise SystemExit(f"first heal gave {result!r}")
            first.append((seconds, trips, model.requests - before))
            before = model.requests
            again, seconds, trips = timed_heal(repair, page)
            if again != result:
                raise SystemExit(f"cached heal gave {again!r}")
            cached.append((seconds, trips, model.requests - before))
        found_first, found_again = bench_find(page, args.find_rounds)
        browser.close()

    def row(label, runs):
        ms = statistics.median(r[0] for r in runs) * 1000
        print(
            f"{label:<44} median {ms:9.3f} ms   page round trips {runs[0][1]:>2}   model calls {runs[0][2]}"
        )

    print(f"Locator healing, {args.rounds} rounds, page markup {len(PAGE)} characters")
    row("first heal (stand-in model on 127.0.0.1)", first)
    row("same heal served from the cache", cached)
    ratio = statistics.median(r[0] for r in first) / statistics.median(r[0] for r in cached)
    print(f"cache speed-up: {ratio:,.0f}x")

    def find_row(label, runs):
        ms = statistics.median(r[0] for r in runs) * 1000
        calls = sorted({r[1] for r in runs})
        print(f"{label:<56} median {ms:9.3f} ms   model calls {'/'.join(map(str, calls))}")

    print(
        f"ElementLocator.find with a fenced css answer (OpenAI-compatible stand-in), {args.find_rounds} rounds"
    )
    find_row("first find of the stale selector (waits, then heals)", found_first)
    find_row("same stale selector again on the same address", found_again)


if __name__ == "__main__":
    main()
