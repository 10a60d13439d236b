"""Plugins of the package: objects that take part in behave's hooks.

A plugin is any object (a module works too) with some of behave's hook methods:
``before_all(context)``, ``after_all(context)``, ``before_feature(context, feature)``,
``after_feature(context, feature)``, ``before_scenario(context, scenario)``,
``after_scenario(context, scenario)``, ``before_step(context, step)`` and
``after_step(context, step)``. The manager calls the plugins that have a hook, in the order in
which they were registered. Plugins come from ``register(plugin)`` and from the environment
variable ``VORNEX_PLUGINS``: module paths separated by commas, each imported when the manager
is built and registered as its attribute ``plugin`` when it has one, else as the module itself.
An error of a plugin is not caught: it reaches behave as an error of the hook.
"""

from __future__ import annotations

import importlib
import os
from typing import Any

HOOK_NAMES = (
    "before_all",
    "after_all",
    "before_feature",
    "after_feature",
    "before_scenario",
    "after_scenario",
    "before_step",
    "after_step",
)


class PluginManager:
    """Registered plugins and behave's eight hooks, passed on to them."""

    def __init__(self) -> None:
        self.plugins: list[Any] = []
        for module_path in os.environ.get("VORNEX_PLUGINS", "").split(","):
            module_path = module_path.strip()
            if module_path:
                module = importlib.import_module(module_path)
                self.register(getattr(module, "plugin", module))

    def register(self, plugin: Any) -> None:
        if plugin not in self.plugins:
            self.plugins.append(plugin)

    def _call(self, hook: str, *args: Any) -> None:
        for plugin in list(self.plugins):
            method = getattr(plugin, hook, None)
            if callable(method):
                method(*args)

    def before_all(self, context: Any) -> None:
        self._call("before_all", context)

    def after_all(self, context: Any) -> None:
        self._call("after_all", context)

    def before_feature(self, context: Any, feature: Any) -> None:
        self._call("before_feature", context, feature)

    def after_feature(self, context: Any, feature: Any) -> None:
        self._call("after_feature", context, feature)

    def before_scenario(self, context: Any, scenario: Any) -> None:
        self._call("before_scenario", context, scenario)

    def after_scenario(self, context: Any, scenario: Any) -> None:
        self._call("after_scenario", context, scenario)

    def before_step(self, context: Any, step: Any) -> None:
        self._call("before_step", context, step)

    def after_step(self, context: Any, step: Any) -> None:
        self._call("after_step", context, step)
