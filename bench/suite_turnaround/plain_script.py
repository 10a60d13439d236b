"""(c) and (d): the turnaround suite as one plain Playwright script, without behave.

It reads the scenarios from the same feature files (a Scenario Outline and its Examples table
per feature) and runs the same Playwright calls for the same step texts (form_actions.py):

    python plain_script.py            # (c) one browser, one context, a new page per scenario
    python plain_script.py --one-page # (d) one page for every scenario

Prints "N passed, M failed"; exit status 1 when a scenario failed.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import parse
from form_actions import STEPS
from playwright.sync_api import sync_playwright

FEATURES = Path(__file__).resolve().parent / "features"
KEYWORDS = ("Given ", "When ", "Then ", "And ", "But ")


def scenarios(folder: Path = FEATURES):
    """Every example row of every feature's Scenario Outline, as its list of step texts."""
    for path in sorted(folder.glob("*.feature")):
        steps, header, in_examples = [], None, False
        for raw in path.read_text(encoding="utf-8").splitlines():
            line = raw.strip()
            if line.startswith(KEYWORDS):
                steps.append(line.split(" ", 1)[1])
            elif line.startswith("Examples:"):
                in_examples = True
            elif in_examples and line.startswith("|"):
                cells = [cell.strip() for cell in line.strip("|").split("|")]
                if header is None:
                    header = cells
                    continue
                row = dict(zip(header, cells, strict=True))
                texts = []
                for text in steps:
                    for name, value in row.items():
                        text = text.replace(f"<{name}>", value)
                    texts.append(text)
                yield texts


MATCHERS = [(parse.compile(text), action) for text, action in STEPS]


def run_step(page, text: str) -> None:
    for matcher, action in MATCHERS:
        found = matcher.parse(text)  # the whole text, as behave matches a step
        if found is not None:
            action(page, **found.named)
            return
    raise LookupError(f"no action for step: {text}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--one-page", action="store_true", help="reuse one page for every scenario")
    args = parser.parse_args()
    passed = failed = 0
    with sync_playwright() as pw:
        browser = pw.chromium.launch(headless=True)
        context = browser.new_context()
        shared = context.new_page() if args.one_page else None
        for texts in scenarios():
            page = shared or context.new_page()
            try:
                for text in texts:
                    run_step(page, text)
                passed += 1
            except Exception as error:  # a failed scenario is counted, the run goes on
                failed += 1
                print(f"FAILED: {texts[0]}: {error}", file=sys.stderr)
            finally:
                if shared is None:
                    page.close()
        browser.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
