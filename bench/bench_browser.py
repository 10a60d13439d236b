"""Median times of the browser factory on this machine: launching the shared browser, making a
new context with its page, and making a new page in an existing context.

Run with `.venv/bin/python bench/bench_browser.py [rounds]`. Prints figures; asserts nothing.
"""

from __future__ import annotations

import contextlib
import io
import os
import statistics
import sys
import tempfile
import time


def timed(fn, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main(rounds: int = 20) -> None:
    os.environ["HEADLESS"] = os.environ.get("HEADLESS", "true")
    os.chdir(tempfile.mkdtemp(prefix="bench-browser-"))
    from vornex_framework.core.suite_runtime import FrameworkConfig

    cfg = FrameworkConfig()
    quiet = io.StringIO()
    try:
        with contextlib.redirect_stdout(quiet):
            cfg.setup_playwright()  # starts the driver; not part of the launch figure

        def launch():
            old = cfg.browser
            with contextlib.redirect_stdout(quiet):
                cfg.setup_playwright()
            old.close()

        launch_ms = timed(launch, max(3, rounds // 4))

        def context_and_page():
            cfg.create_page().context.close()

        context_ms = timed(context_and_page, rounds)

        shared = cfg.create_context()

        def page_in_context():
            cfg.create_page(shared).close()

        page_ms = timed(page_in_context, rounds)
        shared.close()
    finally:
        cfg.cleanup()

    print(f"browser: {cfg.config['browser']}, headless: {cfg.config['headless']}, rounds: {rounds}")
    print(f"launch of the shared browser (setup_playwright): {launch_ms:8.1f} ms median")
    print(f"new context and page (create_page()):             {context_ms:8.1f} ms median")
    print(f"new page in an existing context:                  {page_ms:8.1f} ms median")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
