"""The step texts of the turnaround suite and the Playwright calls behind each one.

Both the behave steps (features/steps/form_steps.py) and the plain Playwright script
(plain_script.py) take their calls from here, so every way of running the suite does the same
browser work. The site's address comes from SUITE_SITE.
"""

from __future__ import annotations

import os

from playwright.sync_api import expect


def base_url() -> str:
    return os.environ["SUITE_SITE"]


def open_page(page, path):
    page.goto(base_url() + path)


def fill(page, selector, value):
    page.fill(selector, value)


def choose(page, value, selector):
    page.select_option(selector, value)


def tick(page, selector):
    page.check(selector)


def click(page, selector):
    page.click(selector)


def shows(page, selector, text):
    expect(page.locator(selector)).to_have_text(text)


# (step text in behave's parse syntax, action); the fields are passed to the action by name.
STEPS = [
    ('I open the "{path}" page', open_page),
    ('I fill "{selector}" with "{value}"', fill),
    ('I choose "{value}" in "{selector}"', choose),
    ('I tick "{selector}"', tick),
    ('I click "{selector}"', click),
    ('"{selector}" shows "{text}"', shows),
]
