"""The demo's own little web site, served on 127.0.0.1 on a free port for one behave run."""

from __future__ import annotations

import http.server
import json
import threading

INDEX = """<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Demo shop</title>
  <style>
    #mobile-menu { display: none; }
    @media (max-width: 600px) { #mobile-menu { display: block; } #desktop-menu { display: none; } }
  </style>
</head>
<body>
  <nav id="desktop-menu">Home · Products · <a id="help" href="/help" target="_blank">Help</a></nav>
  <nav id="mobile-menu">☰ Menu</nav>
  <h1>Demo shop</h1>
  <label>Name <input id="name"></label>
  <button id="login" onclick="
    document.getElementById('greeting').textContent = 'Hello, ' + document.getElementById('name').value;
  ">Log in</button>
  <p id="greeting"></p>
  <h2>Wool scarf</h2>
  <button id="add-to-basket" onclick="
    const basket = document.getElementById('basket');
    basket.dataset.items = Number(basket.dataset.items) + 1;
    basket.textContent = 'Basket: ' + basket.dataset.items + ' item(s)';
  ">Add to basket</button>
  <p id="basket" data-items="0">Basket: 0 item(s)</p>
</body>
</html>
"""

HELP = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Help</title></head>
<body><h1>How can we help?</h1></body></html>
"""


class DemoSite:
    """A threaded HTTP server; `base_url` is where it answers."""

    def __init__(self) -> None:
        pages = {
            "/": ("text/html; charset=utf-8", INDEX.encode()),
            "/help": ("text/html; charset=utf-8", HELP.encode()),
            "/api/status": ("application/json", json.dumps({"status": "ok"}).encode()),
        }

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the name http.server calls)
                if self.path not in pages:
                    self.send_error(404)
                    return
                content_type, body = pages[self.path]
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):  # keep behave's output readable
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)  # port 0: a free one
        self._server.daemon_threads = True
        self.base_url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self) -> DemoSite:
        self._thread.start()
        return self

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()
