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
# The main thread's CPU time beside the wall time: on a shared host the wall time also holds what
# the host took from this machine, which the CPU time leaves out.
_cpu_clock = time.thread_time
_in_hook = 0
_pw_depth = 0
_pw_time = 0.0
_pw_cpu = 0.0
_pw_calls = 0
# hook -> [calls, total seconds, Playwright seconds, Playwright calls, total CPU seconds, Playwright CPU seconds]
timings = {}


def _timed_playwright(original):
    def wrapper(*args, **kwargs):
        global _pw_depth, _pw_time, _pw_cpu, _pw_calls
        if not _in_hook or _pw_depth:
            return original(*args, **kwargs)
        _pw_depth += 1
        start, cpu_start = _clock(), _cpu_clock()
        try:
            return original(*args, **kwargs)
        finally:
            _pw_time += _clock() - start
            _pw_cpu += _cpu_clock() - cpu_start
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
        global _in_hook
        _in_hook += 1
        pw_before, pw_cpu_before, calls_before = _pw_time, _pw_cpu, _pw_calls
        start, cpu_start = _clock(), _cpu_clock()
        try:
            return inner(context, *args)
        finally:
            elapsed, cpu = _clock() - start, _cpu_clock() - cpu_start
            _in_hook -= 1
            entry = timings.setdefault(name, [0, 0.0, 0.0, 0, 0.0, 0.0])
            entry[0] += 1
            entry[1] += elapsed
            entry[2] += _pw_time - pw_before
            entry[3] += _pw_calls - calls_before
            entry[4] += cpu
            entry[5] += _pw_cpu - pw_cpu_before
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
