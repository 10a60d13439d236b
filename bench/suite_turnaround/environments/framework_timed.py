# (a) once more, with every hook timed, and the Playwright calls made inside the hooks timed on
# their own: what is left is the framework's own time. Bench only: the instrumentation patches
# Playwright's sync dispatcher and driver start in this process.
import json
import os
import time

from playwright._impl import _sync_base
from playwright.sync_api import _context_manager

from vornex_framework import bdd_bridge

_clock = time.perf_counter
_in_hook = 0
_pw_depth = 0
_pw_time = 0.0
_pw_calls = 0
timings = {}  # hook -> [calls, total seconds, Playwright seconds, Playwright calls]


def _timed_playwright(original):
    def wrapper(*args, **kwargs):
        global _pw_depth, _pw_time, _pw_calls
        if not _in_hook or _pw_depth:
            return original(*args, **kwargs)
        _pw_depth += 1
        start = _clock()
        try:
            return original(*args, **kwargs)
        finally:
            _pw_time += _clock() - start
            _pw_calls += 1
            _pw_depth -= 1

    return wrapper


_sync_base.SyncBase._sync = _timed_playwright(_sync_base.SyncBase._sync)
_context_manager.PlaywrightContextManager.__enter__ = _timed_playwright(
    _context_manager.PlaywrightContextManager.__enter__
)


def _timed_hook(name):
    inner = getattr(bdd_bridge, name)

    def hook(context, *args):
        global _in_hook, _pw_time, _pw_calls
        _in_hook += 1
        pw_before, calls_before = _pw_time, _pw_calls
        start = _clock()
        try:
            return inner(context, *args)
        finally:
            elapsed = _clock() - start
            _in_hook -= 1
            entry = timings.setdefault(name, [0, 0.0, 0.0, 0])
            entry[0] += 1
            entry[1] += elapsed
            entry[2] += _pw_time - pw_before
            entry[3] += _pw_calls - calls_before
            if name == "before_all":
                from browser_process import browser_binary

                timings["_browser"] = browser_binary()
            if name == "after_all":
                with open(os.environ["SUITE_TIMINGS"], "w", encoding="utf-8") as out:
                    json.dump(timings, out)

    hook.__name__ = name
    return hook


for _name in (
    "before_all",
    "before_feature",
    "before_scenario",
    "before_step",
    "after_step",
    "after_scenario",
    "after_feature",
    "after_all",
):
    globals()[_name] = _timed_hook(_name)
