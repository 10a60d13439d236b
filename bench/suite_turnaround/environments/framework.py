# (a) The suite through vornex_framework: its eight hooks, nothing else.
from vornex_framework.bdd_bridge import *  # noqa: F401,F403
