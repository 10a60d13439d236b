"""Variable store (stand-in)."""


class VariableManager:
    def __init__(self):
        self.variables = {}

    def clear_scenario_variables(self):
        self.variables.clear()
