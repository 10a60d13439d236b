"""behave's environment for the demo: the framework's hooks, plus the demo's own web site.

A project of your own needs only the import line; the two hooks below show how to add your own
work around the framework's: call the framework's hook from yours.
"""

import os
import shutil
import tempfile

from demo_site import DemoSite

from vornex_framework import bdd_bridge
from vornex_framework.bdd_bridge import *  # noqa: F401,F403  behave's eight hooks


def before_all(context):
    # The site runs first, so that the framework reads its address as BASE_URL.
    context.demo_site = DemoSite().start()
    os.environ["BASE_URL"] = context.demo_site.base_url
    # A fresh folder per run for the flaky scenario's attempt counter.
    context.demo_state_dir = tempfile.mkdtemp(prefix="vornex-demo-")
    bdd_bridge.before_all(context)


def after_all(context):
    try:
        bdd_bridge.after_all(context)  # end-of-run retries and reports
    finally:
        context.demo_site.stop()
        shutil.rmtree(context.demo_state_dir, ignore_errors=True)
