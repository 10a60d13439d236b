"""Cost of loading a .env: FrameworkConfig() finding a file of about 3 KB (80 settings, one of them
referring to another) in the parent directory, and FrameworkConfig(env_file=...) naming it, each
with the real configuration schema and with a schema that does nothing (the load alone); then
python-dotenv's own time for files of growing size, which is why larger files are not read; then
FrameworkConfig(env_file=...) on a file of one long run of "${" (skipped before any parse; python-
dotenv's own load of the 16 KiB one beside it) and on the heaviest file the "${" check lets through
(one "${" that 64 KiB of the same line never close); then time and peak memory of a fresh process building the configuration from a 447-byte file whose
values python-dotenv would expand to 3 GB (26 lines, each doubling the one before), next to the
same for the 3 KB file. Prints milliseconds (median over the rounds) and megabytes; asserts
nothing.

    .venv/bin/python bench/bench_env_load.py [--rounds N]
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import tempfile
import time
import types
from pathlib import Path


def settings_text(count: int) -> str:
    lines = [f"VX_BENCH_{i}=value-{i}-" + "x" * 20 for i in range(count)]
    lines.append("VX_BENCH_REF=${VX_BENCH_1}/more")
    return "\n".join(lines) + "\n"


def clear() -> None:
    for name in [k for k in os.environ if k.startswith("VX_BENCH_")]:
        del os.environ[name]


def median_ms(make, rounds: int, warmup: int = 10) -> float:
    for _ in range(warmup):
        clear()
        make()
    times = []
    for _ in range(rounds):
        clear()
        began = time.perf_counter()
        make()
        times.append(time.perf_counter() - began)
    clear()
    return statistics.median(times) * 1e3


# A fresh process: builds the configuration in the folder of its first argument (found) or from the
# file it names (named), then prints seconds and its peak resident memory. Its address space is
# capped at 2 GB, so that a load that expands the file ends in MemoryError, not in a full machine.
ONE_LOAD = """
import os, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
from vornex_framework.core.suite_runtime import FrameworkConfig
how, path = sys.argv[1], sys.argv[2]
began = time.perf_counter()
try:
    if how == "found":
        os.chdir(path)
        FrameworkConfig()
    else:
        FrameworkConfig(env_file=path)
    outcome = "done"
except MemoryError:
    outcome = "MemoryError"
seconds = time.perf_counter() - began
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"{seconds * 1e3:9.1f} ms {peak:7.1f} MB peak RSS  ({outcome})")
"""


def expanding_text() -> str:
    lines = ["V0=" + "x" * 47] + [f"V{i}=${{V{i - 1}}}${{V{i - 1}}}" for i in range(1, 26)]
    return "\n".join(lines) + "\n"


def one_load(how: str, path: Path) -> str:
    import subprocess
    import sys

    env = {k: v for k, v in os.environ.items() if not k.startswith("V") or not k[1:].isdigit()}
    done = subprocess.run(
        [sys.executable, "-c", ONE_LOAD, how, str(path)], capture_output=True, text=True, env=env, timeout=600
    )
    lines = [line for line in done.stdout.splitlines() if "peak RSS" in line]
    return lines[-1] if lines else f"failed: {done.stderr.strip().splitlines()[-1:]}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=300)
    args = parser.parse_args()

    from vornex_framework.core import config_schema
    from vornex_framework.core.suite_runtime import FrameworkConfig

    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        env_file = root / ".env"
        env_file.write_text(settings_text(80), encoding="utf-8")
        (root / "project").mkdir()
        os.chdir(root / "project")
        real_schema = config_schema.validate_config
        idle = types.SimpleNamespace(errors=[], warnings=[])
        print(f".env of {env_file.stat().st_size} bytes")
        for schema, validate in (("real schema", real_schema), ("no schema", lambda **kw: idle)):
            config_schema.validate_config = validate
            found = median_ms(FrameworkConfig, args.rounds)
            named = median_ms(lambda: FrameworkConfig(env_file=str(env_file)), args.rounds)
            print(f"  {schema:12} found in the parent {found:7.3f} ms   named {named:7.3f} ms")
        config_schema.validate_config = real_schema

    from dotenv import load_dotenv

    print("python-dotenv's load of short lines, by size")
    for kib in (4, 16, 64):
        text = "".join(f"VX_BENCH_{i}=v\n" for i in range(kib * 1024 // 14))
        ms = median_ms(lambda text=text: load_dotenv(stream=io.StringIO(text), override=False), 3, warmup=0)
        print(f"  {kib:4} KiB {ms:10.1f} ms")

    print('FrameworkConfig(env_file=...) on runs of "${"')
    cap = 64 * 1024
    runs = {
        '16 KiB run of "${"': "VX_BENCH_A=" + "${" * (8 * 1024),
        '64 KiB run of "${"': "VX_BENCH_A=" + "${" * (cap // 2 - 8),
        'one "${" open for 64 KiB': "VX_BENCH_A=${" + "x" * (cap - 20),
    }
    with tempfile.TemporaryDirectory() as folder:
        for number, (name, text) in enumerate(runs.items()):
            env_file = Path(folder) / f"{number}.env"
            env_file.write_text(text + "\n", encoding="utf-8")
            clear()
            FrameworkConfig(env_file=str(env_file))  # its skip line, if any, shows here once
            loaded = "loaded" if "VX_BENCH_A" in os.environ else "skipped"
            ms = median_ms(lambda env_file=env_file: FrameworkConfig(env_file=str(env_file)), 20, warmup=0)
            print(f"  {name:26} {ms:10.1f} ms ({loaded})")
    text = runs['16 KiB run of "${"']
    ms = median_ms(lambda: load_dotenv(stream=io.StringIO(text), override=False), 1, warmup=0)
    print(f"  {'python-dotenv, 16 KiB run':26} {ms:10.1f} ms")

    print("A fresh process building the configuration (import excluded)")
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        for name, text in (("3 KB settings", settings_text(80)), ("447-byte expansion", expanding_text())):
            (root / name).mkdir()
            env_file = root / name / ".env"
            env_file.write_text(text, encoding="utf-8")
            for how in ("found", "named"):
                print(f"  {name:18} {how:5} {one_load(how, env_file.parent if how == 'found' else env_file)}")


if __name__ == "__main__":
    main()
