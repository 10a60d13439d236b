"""behave's environment for the demo: the framework's hooks, plus the demo's settings, its own
web site and, when no AI service is configured, the stand-in AI model that heals the stale
selector.

A project of your own needs only the import line; the two hooks below show how to add your own
work around the framework's: call the framework's hook from yours.
"""

import os
import shutil
import tempfile
from pathlib import Path

from dotenv import dotenv_values, load_dotenv

from demo_site import DemoSite
from stand_in_model import StandInModel
from vornex_framework import bdd_bridge
from vornex_framework.bdd_bridge import *  # noqa: F401,F403  behave's eight hooks

# Any of these, in the shell or in .env, means the user chose a real AI service for healing.
AI_SERVICE_VARIABLES = ("AI_PROVIDER", "GOOGLE_API_KEY", "GEMINI_API_KEY")

# The demo's settings. A project of your own keeps them in .env, which the framework finds; the
# demo keeps them in a file that git tracks and the sdist ships, so that a .env of yours beside it
# (with a key, say) is never committed or shipped: git ignores every .env.
DEMO_SETTINGS = Path(__file__).resolve().parent.parent / "demo.env"


def before_all(context):
    # A variable already set (in your shell) keeps its value; .env adds what is still unset.
    load_dotenv(DEMO_SETTINGS, override=False)
    # The site runs first, so that the framework reads its address as BASE_URL.
    context.demo_site = DemoSite().start()
    os.environ["BASE_URL"] = context.demo_site.base_url
    # A fresh folder per run for the flaky scenario's attempt counter.
    context.demo_state_dir = tempfile.mkdtemp(prefix="vornex-demo-")
    context.stand_in_model = start_stand_in_model()
    bdd_bridge.before_all(context)


def after_all(context):
    try:
        bdd_bridge.after_all(context)  # end-of-run retries and reports
        print_healing_summary(context)
    finally:
        context.demo_site.stop()
        if context.stand_in_model is not None:
            context.stand_in_model.stop()
        shutil.rmtree(context.demo_state_dir, ignore_errors=True)


def start_stand_in_model():
    """Points the framework's AI provider at the stand-in model on 127.0.0.1, unless the user
    configured an AI service of their own."""
    file_settings = dotenv_values(".env")
    if any(os.environ.get(name) or file_settings.get(name) for name in AI_SERVICE_VARIABLES):
        return None
    model = StandInModel().start()
    os.environ["AI_PROVIDER"] = "ollama"  # the stand-in speaks Ollama's generate endpoint
    os.environ["OLLAMA_HOST"] = model.url
    print(f"Self-healing: no AI service configured, using the demo's stand-in model at {model.url}")
    return model


def print_healing_summary(context):
    """What healing did during the run, from the framework's healing log."""
    repair = getattr(context, "locator_repair", None)
    if repair is None:
        return
    summary = repair.get_healing_summary()
    print(
        f"\nSelf-healing summary: {summary['total_attempts']} suggestion(s) checked, "
        f"{summary['successful']} healed, {summary['failed']} rejected, success rate {summary['success_rate']}"
    )
    for entry in summary["healings"]:
        outcome = "healed" if entry["success"] else "rejected"
        print(
            f"   {outcome}: {entry['element_name']} {entry['original_selector']} -> "
            f"{entry['suggested_selector']} (scenario: {entry['scenario']})"
        )
