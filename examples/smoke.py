"""Smoke run: builds the configuration from the environment, launches the configured browser
through the package, opens a page and says what it launched."""

import os

os.environ.setdefault("HEADLESS", "true")

from vornex_framework.core.suite_runtime import FrameworkConfig  # noqa: E402

config = FrameworkConfig()
logger = config.setup_logging()
if hasattr(config, "setup_playwright"):
    browser = config.setup_playwright()
    page = config.create_page()
else:  # until the browser factory is in place
    from playwright.sync_api import sync_playwright

    config.playwright = sync_playwright().start()
    browser = config.playwright.chromium.launch(headless=config.config["headless"])
    page = browser.new_page()
page.goto("data:text/html,<title>vornex smoke</title>")
print(f"Lanzado: {config.config['browser']} {browser.version} (headless={config.config['headless']}); "
      f"página: {page.title()}")
browser.close()
config.playwright.stop()
