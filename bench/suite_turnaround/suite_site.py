"""The small web site of the turnaround suite: five form pages served from memory on 127.0.0.1.

Four pages answer in the page itself (a script writes the result); the search page submits its
form and the server renders the result page, so the suite has real navigations too.

    with serve() as base_url: ...          # or: python suite_site.py (serves until Ctrl-C)
"""

from __future__ import annotations

import contextlib
import html
import http.server
import threading
import urllib.parse

_HEAD = "<!doctype html><html><head><meta charset='utf-8'><title>{title}</title></head><body>"

PAGES = {
    "/login": _HEAD.format(title="Acceso")
    + """
<h1>Acceso</h1>
<form onsubmit="return false">
  <input id="user" placeholder="Usuario"> <input id="password" type="password" placeholder="Clave">
  <button id="enter" type="button">Entrar</button>
</form>
<p id="result"></p>
<script>
document.getElementById("enter").onclick = function () {
  var user = document.getElementById("user").value;
  var ok = document.getElementById("password").value.length > 0;
  document.getElementById("result").textContent = ok ? "Hola, " + user : "Falta la clave";
};
</script></body></html>""",
    "/search": _HEAD.format(title="Búsqueda")
    + """
<h1>Búsqueda</h1>
<form action="/results" method="get">
  <input id="q" name="q" placeholder="Buscar"> <button id="go" type="submit">Buscar</button>
</form></body></html>""",
    "/calc": _HEAD.format(title="Calculadora")
    + """
<h1>Calculadora</h1>
<input id="a" type="number"> + <input id="b" type="number"> <button id="sum" type="button">=</button>
<p id="result"></p>
<script>
document.getElementById("sum").onclick = function () {
  var a = Number(document.getElementById("a").value), b = Number(document.getElementById("b").value);
  document.getElementById("result").textContent = "Total: " + (a + b);
};
</script></body></html>""",
    "/contact": _HEAD.format(title="Contacto")
    + """
<h1>Contacto</h1>
<input id="email" type="email" placeholder="Correo">
<select id="topic"><option>Ventas</option><option>Soporte</option><option>Facturas</option></select>
<textarea id="message"></textarea>
<button id="send" type="button">Enviar</button>
<p id="result"></p>
<script>
document.getElementById("send").onclick = function () {
  document.getElementById("result").textContent =
    "Mensaje para " + document.getElementById("topic").value + " desde " + document.getElementById("email").value;
};
</script></body></html>""",
    "/order": _HEAD.format(title="Pedido")
    + """
<h1>Pedido</h1>
<select id="product"><option>Café</option><option>Té</option><option>Cacao</option></select>
<input id="qty" type="number" value="1"> <label><input id="gift" type="checkbox"> Regalo</label>
<button id="add" type="button">Añadir</button>
<p id="result"></p>
<script>
document.getElementById("add").onclick = function () {
  var gift = document.getElementById("gift").checked ? " (regalo)" : "";
  document.getElementById("result").textContent =
    "Pedido: " + document.getElementById("qty").value + " x " + document.getElementById("product").value + gift;
};
</script></body></html>""",
}


def _results_page(query: str) -> str:
    words = len(query.split())
    return (
        _HEAD.format(title="Resultados") + f"<h1>Resultados</h1>"
        f"<p id='result'>{words} palabra(s): {html.escape(query)}</p></body></html>"
    )


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as a real web server offers

    def do_GET(self):  # noqa: N802 (http.server's name)
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/results":
            body = _results_page(urllib.parse.parse_qs(url.query).get("q", [""])[0])
        elif url.path in PAGES:
            body = PAGES[url.path]
        else:
            self.send_error(404)
            return
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def serve():
    """Serves the site on a free port of 127.0.0.1 in a daemon thread; yields its base URL."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    with serve() as base:
        print(base, flush=True)
        threading.Event().wait()
