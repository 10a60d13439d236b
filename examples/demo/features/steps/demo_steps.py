"""Step definitions of the demo. The framework hands every scenario a ready page: context.page.

Most steps name their selectors directly; the basket steps go through the page object
(shop_page.py) and the framework's element locator, which heals a selector that finds nothing."""

import json
import os
import urllib.request

from behave import given, then, when

from shop_page import SHOP_PAGE


def base_url(context):
    return context.framework_config.config["base_url"]  # BASE_URL, read by the framework


@given("I open the demo shop")
def open_shop(context):
    context.page.goto(base_url(context) + "/")


@when('I type "{text}" into the name field')
def type_name(context, text):
    context.page.fill("#name", text)


@when("I click the log-in button")
def click_login(context):
    context.page.click("#login")


@then('the greeting should say "{text}"')
def greeting_says(context, text):
    assert context.page.text_content("#greeting") == text


@then("the page should show the mobile menu")
def mobile_menu(context):
    assert context.page.viewport_size == {"width": 375, "height": 667}
    assert context.page.is_visible("#mobile-menu")
    assert not context.page.is_visible("#desktop-menu")


@when("I click the help link that opens a new tab")
def open_help_tab(context):
    with context.page.context.expect_page() as new_tab:
        context.page.click("#help")
    context.help_tab = new_tab.value
    context.help_tab.wait_for_load_state()


@then('the new tab should show "{text}"')
def new_tab_shows(context, text):
    assert context.help_tab.text_content("h1") == text
    assert len(context.page.context.pages) == 2  # the framework closes the extra tab afterwards


@when("I get the status from the shop's API")
def get_status(context):
    with urllib.request.urlopen(base_url(context) + "/api/status", timeout=10) as answer:
        context.status = json.load(answer)


@then('the status should be "{text}"')
def status_is(context, text):
    assert context.status["status"] == text


@then("no browser page should have been opened")
def no_page(context):
    assert context.browser_disabled is True
    assert getattr(context, "page", None) is None


@given('I hold the "{name}" resource lock')
def hold_lock(context, name):
    # Another behave run that tags a scenario with the same lock waits here (up to LOCK_TIMEOUT).
    assert name in context._resource_lock_manager.held_locks


@then("the stock check should pass, at the latest on its second attempt")
def flaky_check(context):
    # Fails on its first attempt when DEMO_FLAKY=true, to show the end-of-run retry.
    attempts_file = os.path.join(context.demo_state_dir, "stock-check-attempts")
    attempts = int(open(attempts_file).read()) + 1 if os.path.exists(attempts_file) else 1
    with open(attempts_file, "w") as f:
        f.write(str(attempts))
    if os.environ.get("DEMO_FLAKY", "false").lower() == "true":
        assert attempts > 1, "the stock service was not ready yet (first attempt)"


@when("I click the add-to-basket button")
def click_add_to_basket(context):
    # The page object's selector is stale (see shop_page.py): the element locator heals it.
    context.element_locator.find(
        context.page, SHOP_PAGE["add_to_basket"], element_name="add_to_basket"
    ).click()


@then("the basket should hold {count} item(s)")
def basket_holds(context, count):
    basket = context.element_locator.find(context.page, SHOP_PAGE["basket"], element_name="basket")
    assert basket.text_content() == f"Basket: {count} item(s)"
