"""The three C++ modules as Python's introspection sees them: signatures, names and wrong calls."""

from __future__ import annotations

import ast
import importlib
import inspect
from pathlib import Path

import pytest

import vornex_framework
from vornex_framework.core.locator_repair import LocatorRepair
from vornex_framework.core.suite_runtime import FrameworkConfig

MODULES = {
    "vornex_framework.core.suite_runtime": ["FrameworkConfig"],
    "vornex_framework.core.locator_repair": ["LocatorRepair"],
    "vornex_framework.bdd_bridge": [],
}
PACKAGE = Path(vornex_framework.__file__).parent


def _stub_functions(module_name, classes):
    """{qualified name: [(parameter, default or the text "required")]} of the module's .pyi."""
    stub = PACKAGE.joinpath(*module_name.split(".")[1:]).with_suffix(".pyi")
    tree = ast.parse(stub.read_text())
    found = {}

    def add(prefix, node):
        args = node.args.args
        defaults = [None] * (len(args) - len(node.args.defaults)) + node.args.defaults
        found[prefix + node.name] = [
            (a.arg, "required" if d is None else ast.literal_eval(d))
            for a, d in zip(args, defaults, strict=True)
        ]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            add("", node)
        elif isinstance(node, ast.ClassDef) and node.name in classes:
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    add(node.name + ".", item)
    return found


def _runtime_functions(module_name, classes):
    module = importlib.import_module(module_name)
    found = {
        name: obj
        for name, obj in vars(module).items()
        if inspect.isfunction(obj) and obj.__module__ == module_name
    }
    for cls in classes:
        for name, obj in vars(getattr(module, cls)).items():
            if inspect.isfunction(obj):
                found[f"{cls}.{name}"] = obj
    return found


def _parameters(fn):
    return [
        (p.name, "required" if p.default is inspect.Parameter.empty else p.default)
        for p in inspect.signature(fn).parameters.values()
    ]


@pytest.mark.parametrize("module_name", MODULES)
def test_every_function_and_method_has_the_signature_of_its_stub(module_name):
    classes = MODULES[module_name]
    stub = _stub_functions(module_name, classes)
    runtime = _runtime_functions(module_name, classes)
    assert set(runtime) <= set(stub)
    module = importlib.import_module(module_name)
    for qualname, parameters in stub.items():
        fn = module
        for part in qualname.split("."):
            fn = getattr(fn, part)
        assert _parameters(fn) == parameters, qualname
    for qualname, fn in runtime.items():
        assert (fn.__qualname__, fn.__name__) == (qualname, qualname.rsplit(".", 1)[-1])


@pytest.mark.parametrize(
    "target, signature",
    [
        (FrameworkConfig, "(env_file=None)"),
        (FrameworkConfig.__init__, "(self, env_file=None)"),
        (FrameworkConfig.create_page, "(self, context=None, custom_context_options=None)"),
        (LocatorRepair, "()"),
        (
            LocatorRepair.attempt_heal,
            "(self, page, failed_selector, element_name, action_context, step_text='', "
            "scenario_name='', feature_name='')",
        ),
        ("vornex_framework.core.suite_runtime.setup_framework_context", "(context, env_file=None)"),
        ("vornex_framework.bdd_bridge._infer_action_from_step", "(step_text)"),
    ],
)
def test_signatures_as_help_shows_them(target, signature):
    if isinstance(target, str):
        module, name = target.rsplit(".", 1)
        target = getattr(importlib.import_module(module), name)
    assert str(inspect.signature(target)) == signature


def test_bound_methods_drop_self(clean_env):
    repair = LocatorRepair()
    assert str(inspect.signature(repair._call_gemini)) == "(prompt)"
    assert FrameworkConfig.__init__.__name__ == "__init__"


def _setup_framework_context(*args, **kwargs):
    from vornex_framework.core import suite_runtime

    return suite_runtime.setup_framework_context(*args, **kwargs)


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: FrameworkConfig(foo=1),
            "FrameworkConfig.__init__() got an unexpected keyword argument 'foo'",
        ),
        (
            lambda: FrameworkConfig(None, None),
            "FrameworkConfig.__init__() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (lambda: LocatorRepair(1), "LocatorRepair.__init__() takes 1 positional argument but 2 were given"),
        (lambda: LocatorRepair(x=1), "LocatorRepair.__init__() got an unexpected keyword argument 'x'"),
        (
            lambda: LocatorRepair().attempt_heal(None, "#a"),
            "LocatorRepair.attempt_heal() missing 2 required positional arguments: "
            "'element_name' and 'action_context'",
        ),
        (
            lambda: LocatorRepair()._is_valid_selector("#a", selector="#b"),
            "LocatorRepair._is_valid_selector() got multiple values for argument 'selector'",
        ),
        (
            lambda: _setup_framework_context(),
            "setup_framework_context() missing 1 required positional argument: 'context'",
        ),
    ],
)
def test_wrong_calls_fail_as_python_reports_them(clean_env, call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
