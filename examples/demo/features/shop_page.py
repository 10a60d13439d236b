"""The demo shop's page object: the selector of each element the steps use, by element name.

The shop renamed its basket button from id="basket-button" to id="add-to-basket", and this page
object still names the old id: the selector is stale. The element locator finds nothing there,
asks the AI model for a replacement (self-healing), checks it on the page and uses it.
"""

SHOP_PAGE = {
    "add_to_basket": "#basket-button",  # stale: healed during the run
    "basket": "#basket",
}
