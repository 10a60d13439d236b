"""How large the values of a ``.env`` text become once python-dotenv expands them, found without
building them.

python-dotenv replaces every ``${NAME}`` and ``${NAME:-default}`` in a value by the value of
NAME: an earlier line of the file or the process environment (with ``override`` false the
process value wins, as ``load_dotenv`` takes it; with ``override`` true the file's, as
``dotenv_values`` takes it), else the default. A few hundred bytes of lines that each refer twice
to the one before grow into gigabytes that way. The file is parsed here by python-dotenv's own
parser, and only the lengths of the values are added up.

python-dotenv's pattern for ``${NAME}`` is tried at every ``${`` and runs on to the next ``}`` (or
the end of the value) before it gives up, so a long run of ``${`` without one costs time that grows
with the square of its length: ``reference_span`` bounds that work without parsing.
"""

from __future__ import annotations

import io
import os

from dotenv.parser import parse_stream
from dotenv.variables import Variable, parse_variables


def expanded_size(text: str, *, override: bool, limit: int) -> int:
    """Characters of all the values that python-dotenv builds from text, read as it reads a file
    (universal newlines). Counting stops once the sum passes limit, so that a file meant to flood
    memory costs no more than one that does not."""
    sizes: dict[str, int] = {}
    total = 0
    for binding in parse_stream(io.StringIO(text, newline=None)):
        key, value = binding.key, binding.value
        if key is None:
            continue
        if value is None:
            # A name without "=": known to the file, and an empty text where it is referred to.
            sizes[key] = 0
            continue
        size = 0
        for atom in parse_variables(value):
            if isinstance(atom, Variable):
                size += _resolved_size(atom, sizes, override)
            else:
                size += len(atom.value)
        sizes[key] = size
        total += size
        if total > limit:
            break
    return total


def reference_span(text: str, *, limit: int) -> int:
    """An upper bound, linear to find, of the characters that python-dotenv's ``${NAME}`` pattern
    scans in all the values of text: for each ``${``, the text from it to the next ``}`` (or to the
    end of text), added up. A file whose references are all closed where they belong stays within
    its own size. Counting stops once the sum passes limit."""
    total = 0
    start = text.find("${")
    while start != -1 and total <= limit:
        close = text.find("}", start + 2)
        end = len(text) if close == -1 else close
        # Every "${" before that "}" runs to it at most; none is nearer the start than this one.
        total += text.count("${", start, end) * (end - start)
        start = -1 if close == -1 else text.find("${", close + 1)
    return total


def _resolved_size(variable: Variable, sizes: dict[str, int], override: bool) -> int:
    name = variable.name
    if override and name in sizes:
        return sizes[name]
    if name in os.environ:
        return len(os.environ[name])
    if name in sizes:
        return sizes[name]
    return len(variable.default or "")
