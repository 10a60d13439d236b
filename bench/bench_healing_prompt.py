"""Figures for the healing prompt and the answer filter.

1. Capture of the body markup and the first prompt on a page whose body holds about 1 MB of
   markup (with scripts, styles, SVG and tracking attributes to strip), in headless Chromium.
2. Filtering 100,000 AI answers: the whole clean-up through `_call_gemini` with a provider that
   answers from memory, and the selector test `_is_valid_selector` alone.

Prints figures; asserts nothing about time.
"""

from __future__ import annotations

import logging
import os
import statistics
import time

from vornex_framework.core.locator_repair import LocatorRepair

ANSWERS = [
    "#login-btn",
    "  `button.primary > span`\n",
    "```css\ninput[name=\"email\"]\n```",
    "NO_MATCH",
    "//div[@id='main']//button[text()='Guardar']",
    "[aria-label=\"Búsqueda rápida\"]",
    "a[href='/home']",
    "Lo siento, no se encontró el elemento",
    ".error-message",
    "div:nth-child(2) ~ p + span",
]


def big_page() -> str:
    row = (
        '<div class="row" data-gtm-click="r" data-analytics="a"><span>Elemento ñ {i}</span>'
        '<button id="b{i}" aria-label="Acción {i}">Ir</button><svg><circle r="1"/></svg>'
        '<script>var x{i}=1;</script><style>.r{i}{{}}</style></div>\n'
    )
    parts, size, i = [], 0, 0
    while size < 1_000_000:
        text = row.format(i=i)
        parts.append(text)
        size += len(text.encode())
        i += 1
    return "<!doctype html><html><head><title>Grande</title></head><body>" + "".join(parts) + "</body></html>"


def timed(fn, rounds):
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - start)
    return samples


def report(label, samples, unit=1e3, suffix="ms"):
    print(
        f"{label}: median {statistics.median(samples) * unit:.2f} {suffix}, "
        f"min {min(samples) * unit:.2f} {suffix} over {len(samples)} rounds"
    )


def bench_capture() -> None:
    from playwright.sync_api import sync_playwright

    repair = LocatorRepair()
    html = big_page()
    with sync_playwright() as pw:
        browser = pw.chromium.launch(headless=True)
        page = browser.new_page()
        page.set_content(html)
        print(f"page body: {len(html.encode()) / 1e6:.2f} MB of markup")
        for limit in (15000, 10_000_000):
            repair.max_html_length = limit
            captured = repair._capture_relevant_html(page)

            def capture_and_prompt():
                content = repair._capture_relevant_html(page)
                repair._build_prompt(
                    failed_selector="#gone",
                    element_name="save_button",
                    action_context="click",
                    step_text="When I save",
                    scenario_name="s",
                    feature_name="f",
                    page_url=page.url,
                    page_title="Grande",
                    html_content=content,
                )

            report(
                f"capture + prompt (limit {limit}, captured {len(captured)} chars)",
                timed(capture_and_prompt, 10),
            )

            def prompt_alone(content=captured):
                repair._build_prompt(
                    failed_selector="#gone",
                    element_name="e",
                    action_context="click",
                    step_text="s",
                    scenario_name="s",
                    feature_name="f",
                    page_url=page.url,
                    page_title="t",
                    html_content=content,
                )

            prompt_only = timed(prompt_alone, 200)
            report(f"  prompt alone ({len(captured)} chars of markup)", prompt_only, 1e6, "µs")
        browser.close()


class MemoryProvider:
    def __init__(self):
        self.i = 0

    def generate(self, prompt, temperature=0.1):
        self.i += 1
        return ANSWERS[self.i % len(ANSWERS)]


def bench_filter(n: int = 100_000) -> None:
    repair = LocatorRepair()
    repair._provider = MemoryProvider()
    logging.getLogger("vornex_framework.core.locator_repair").setLevel(logging.CRITICAL)
    start = time.perf_counter()
    for _ in range(n):
        repair._call_gemini("p")
    total = time.perf_counter() - start
    print(f"_call_gemini, {n} answers: {total:.3f} s ({total / n * 1e6:.2f} µs per answer)")

    texts = [a.strip() for a in ANSWERS] * (n // len(ANSWERS))
    valid = repair._is_valid_selector
    start = time.perf_counter()
    for text in texts:
        valid(text)
    total = time.perf_counter() - start
    print(
        f"_is_valid_selector, {len(texts)} texts: {total:.3f} s ({total / len(texts) * 1e6:.2f} µs per text)"
    )


if __name__ == "__main__":
    os.environ.setdefault("SELF_HEALING_ENABLED", "true")
    bench_filter()
    bench_capture()
