"""What the lifecycle tests share: behave's real run context with its layers, behave's real
feature and scenario objects, recording stand-ins for the package's neighbouring services, and
the lines the package logger wrote.

Importable from any test as `unit.lifecycle.lifecycle_kit` (tests/ is on the test path).
"""

from __future__ import annotations

import contextlib
import sys
import types

from behave.configuration import Configuration
from behave.model import Feature, Scenario
from behave.model_core import Status
from behave.runner import Context

PACKAGE_LOGGER = "vornex_framework"


class _Runner:
    """The little of behave's runner that its Context needs."""

    def __init__(self):
        self.config = Configuration(command_args=[], load_config=False)


class Run:
    """behave's run context, driven as behave drives it: hooks run in user mode, features and
    scenarios in their own layers, which are dropped when they end."""

    def __init__(self, context_class=Context):
        self.runner = _Runner()  # the context only holds a weak proxy to it
        self.context = context_class(self.runner)

    def hook(self, fn, *args, **kwargs):
        with self.context.use_with_user_mode():
            return fn(self.context, *args, **kwargs)

    @contextlib.contextmanager
    def layer(self, name):
        self.context._push(layer=name)
        try:
            yield self.context
        finally:
            self.context._pop()

    def feature(self):
        return self.layer("feature")

    def scenario(self):
        return self.layer("scenario")


def make_feature(tags=(), filename="features/demo.feature", name="Demo"):
    return Feature(filename, 1, "Feature", name, tags=list(tags))


def make_scenario(name="Escenario", tags=(), feature=None, status=None, line=7):
    feature = feature if feature is not None else make_feature()
    scenario = Scenario(feature.filename, line, "Scenario", name, tags=list(tags))
    scenario.feature = feature
    scenario.parent = feature
    feature.scenarios.append(scenario)
    if status is not None:
        scenario.set_status(Status[status])
    return scenario


def log_lines(caplog, logger=PACKAGE_LOGGER):
    """(level, message) of every record of the package logger, in order."""
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == logger]


class Services:
    """Recording stand-ins for the neighbouring modules, placed in sys.modules for one test.

    Every call lands in `calls` as a tuple, in order; tests change a stand-in's behaviour by
    replacing an attribute on the class it exposes (services.NimbraHooks.before_all = ...)."""

    MODULES = {
        "element_locator": "vornex_framework.core.element_locator",
        "variable_manager": "vornex_framework.core.variable_manager",
        "data_snapshot_manager": "vornex_framework.core.data_snapshot_manager",
        "ai_report_generator": "vornex_framework.core.ai_report_generator",
        "ai_analysis_report": "vornex_framework.core.ai_analysis_report",
        "context_helpers": "vornex_framework.core.context_helpers",
        "session_manager": "vornex_framework.core.session_manager",
        "video_manager": "vornex_framework.core.video_manager",
        "nimbra_hooks": "vornex_framework.integrations.nimbra_hooks",
        "ruvo_test_manager": "vornex_framework.integrations.ruvo_test_manager",
        "salesforce_config": "vornex_framework.integrations.salesforce_config",
        "salesforce_frontdoor": "vornex_framework.integrations.salesforce_frontdoor",
    }

    def __init__(self, monkeypatch):
        self.monkeypatch = monkeypatch
        self.calls: list[tuple] = []
        self.modules: dict[str, types.ModuleType] = {}
        calls = self.calls

        class ElementLocator:
            def __init__(self):
                calls.append(("ElementLocator",))
                self.variable_manager = None
                self.locator_repair = object()

            def clear_namespaces(self):
                calls.append(("clear_namespaces",))

        class VariableManager:
            def __init__(self):
                calls.append(("VariableManager",))

        class DataSnapshotManager:
            def __init__(self):
                calls.append(("DataSnapshotManager",))

            def set_scenario(self, name):
                calls.append(("set_scenario", name))

        class AIReportGenerator:
            def __init__(self):
                calls.append(("AIReportGenerator",))

        class AIAnalysisReport:
            def __init__(self):
                calls.append(("AIAnalysisReport",))

            def start(self):
                calls.append(("AIAnalysisReport.start",))

            def record_scenario(self, scenario):
                calls.append(("record_scenario", scenario.name))

        def helper(name):
            def fn(context):
                calls.append((name,))

            fn.__name__ = name
            return fn

        class SessionManager:
            @classmethod
            def wait_for_profile_release(cls, profile_dir):
                calls.append(("wait_for_profile_release", profile_dir))

        def process_videos_with_intro(video_dir):
            calls.append(("process_videos_with_intro", video_dir))

        class NimbraHooks:
            def __init__(self):
                calls.append(("NimbraHooks",))

            def before_all(self, context):
                calls.append(("nimbra.before_all",))

            def before_scenario(self, context, scenario):
                calls.append(("nimbra.before_scenario", scenario.name))

            def after_scenario(self, context, scenario):
                calls.append(("nimbra.after_scenario", scenario.name))

        class RuvoTestManagerIntegration:
            is_configured = True

            def __init__(self):
                calls.append(("RuvoTestManagerIntegration",))

            def before_all(self, context):
                calls.append(("ruvo.before_all",))

            def after_scenario(self, context, scenario):
                calls.append(("ruvo.after_scenario", scenario.name))

        class SalesforceConfig:
            login_mode = "frontdoor"

            @classmethod
            def from_environment(cls):
                calls.append(("SalesforceConfig.from_environment",))
                return cls()

        class SalesforceFrontdoorService:
            has_active_session = False
            active_profile_slug = "admin"

            def __init__(self, config, cache=None, logger_instance=None):
                calls.append(("SalesforceFrontdoorService",))
                self.config = config
                self.cache = cache
                self.logger_instance = logger_instance

        contents = {
            "element_locator": {"ElementLocator": ElementLocator},
            "variable_manager": {"VariableManager": VariableManager},
            "data_snapshot_manager": {"DataSnapshotManager": DataSnapshotManager},
            "ai_report_generator": {"AIReportGenerator": AIReportGenerator},
            "ai_analysis_report": {"AIAnalysisReport": AIAnalysisReport},
            "context_helpers": {
                name: helper(name)
                for name in ("setup_context_helpers", "add_bulk_operations", "setup_advanced_helpers")
            },
            "session_manager": {"SessionManager": SessionManager},
            "video_manager": {"process_videos_with_intro": process_videos_with_intro},
            "nimbra_hooks": {"NimbraHooks": NimbraHooks},
            "ruvo_test_manager": {"RuvoTestManagerIntegration": RuvoTestManagerIntegration},
            "salesforce_config": {"SalesforceConfig": SalesforceConfig},
            "salesforce_frontdoor": {"SalesforceFrontdoorService": SalesforceFrontdoorService},
        }
        for short, full in self.MODULES.items():
            module = types.ModuleType(full)
            for attr, value in contents[short].items():
                setattr(module, attr, value)
            self.modules[short] = module
            monkeypatch.setitem(sys.modules, full, module)
            for attr, value in contents[short].items():
                setattr(self, attr, value)

    def missing(self, short):
        """Makes the module fail to import, as a module that is not installed does."""
        self.monkeypatch.setitem(sys.modules, self.MODULES[short], None)

    def names(self):
        return [c[0] for c in self.calls]
