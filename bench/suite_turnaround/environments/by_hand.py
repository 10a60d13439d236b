# (b) The environment file a user writes by hand without the framework: one browser for the
# run, a new context and page per scenario, both closed after it.
from playwright.sync_api import sync_playwright


def before_all(context):
    context.playwright = sync_playwright().start()
    context.browser = context.playwright.chromium.launch(headless=True)


def before_scenario(context, scenario):
    context.browser_context = context.browser.new_context()
    context.page = context.browser_context.new_page()


def after_scenario(context, scenario):
    context.page.close()
    context.browser_context.close()


def after_all(context):
    context.browser.close()
    context.playwright.stop()
