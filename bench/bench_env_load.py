"""Cost of loading a .env: FrameworkConfig() finding a file of about 3 KB (80 settings, one of them
referring to another) in the parent directory, and FrameworkConfig(env_file=...) naming it, each
with the real configuration schema and with a schema that does nothing (the load alone); then
python-dotenv's own time for files of growing size, which is why larger files are not read.
Prints milliseconds (median over the rounds); asserts nothing.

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


if __name__ == "__main__":
    main()
