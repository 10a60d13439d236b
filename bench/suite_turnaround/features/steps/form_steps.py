"""behave steps of the turnaround suite: each one hands context.page to its action."""

from behave import step
from form_actions import STEPS


def _bind(action):
    def run(context, **fields):
        action(context.page, **fields)

    return run


for _text, _action in STEPS:
    step(_text)(_bind(_action))
