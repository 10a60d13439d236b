"""The size of python-dotenv's expansion of a .env text, counted without building it: the same
sum as the values python-dotenv builds, for both ways it takes the process environment."""

from __future__ import annotations

import io

import pytest
from dotenv.main import DotEnv, resolve_variables

from support import expanding_env_text
from vornex_framework.core.env_expansion import expanded_size

TEXTS = [
    "A=1\nB=${A}${A}\n",
    "B=${UNSET_VX:-dflt}\n",
    "A\nB=${A:-dflt}\n",  # a name without "=" is known, and empty where referred to
    "B=${A}\nA=zz\nC=${A}${A}\n",  # only earlier lines count
    "A=zz\nB='${A}${A}'\nC=\"${A}\"\n",  # quoted values are expanded too, single quotes included
    'A="a\\nb\\tc"\nB=${A}\n',  # escapes count as the character they give
    "A=1\nA=${A}${A}\nB=${A}\n",  # a name given twice: both values are built
    "export A=abc\nB=${A} # comment\n",
    "not a binding\n'Q'=${A:-x}\n  =\nA=${B:-${C}}\n",  # broken lines, a brace in a default
    "\ufeffA=1\nB=${A}\n",
    'A="x\r\ny"\r\nB=${A}\r\n',
    "A=${A\nB=$A{A}\nC=${}\n",  # references python-dotenv does not take as such
    "A=ñandú\nB=${A}${A}\n",
    "VX_PROC=short\nB=${VX_PROC}${VX_PROC}\n",
    "B=${VX_PROC:-d}\n",
    "VX_EMPTY=\nB=${VX_EMPTY:-dflt}\n",
]


@pytest.mark.parametrize("override", [False, True], ids=["process wins", "file wins"])
@pytest.mark.parametrize("text", TEXTS)
def test_size_is_that_of_the_values_python_dotenv_builds(monkeypatch, text, override):
    monkeypatch.setenv("VX_PROC", "the process's own value")
    monkeypatch.setenv("VX_EMPTY", "")
    bindings = list(DotEnv(None, stream=io.StringIO(text, newline=None), override=override).parse())
    # Each binding's value as python-dotenv builds it, a name given twice included.
    built = 0
    for index, (name, _) in enumerate(bindings):
        built += len(resolve_variables(bindings[: index + 1], override=override)[name] or "")
    assert expanded_size(text, override=override, limit=10**9) == built


def test_counting_stops_past_the_limit():
    # 200 doublings would be about 10**61 characters: only the lines up to the limit are counted.
    size = expanded_size(expanding_env_text("A=1", doublings=200), override=False, limit=64 * 1024)
    assert 64 * 1024 < size < 4 * 64 * 1024
