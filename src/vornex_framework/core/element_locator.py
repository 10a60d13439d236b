"""Element locator (stand-in)."""


class ElementLocator:
    def __init__(self):
        self.variable_manager = None
        self.locator_repair = None
