# The two commands of the README: `make demo` (the main job) and `make test`.
# Both prepare what is missing first (Debian packages, the virtual environment, the build).
VENV ?= .venv
PY := $(VENV)/bin/python

.PHONY: setup demo test bench clean

setup:
	@bash scripts/setup.sh

demo: setup
	cd examples/demo && $(abspath $(PY)) -m behave

test: setup
	$(PY) -m pytest $(PYTEST_ARGS)

bench: setup
	$(PY) bench/run_all.py $(BENCH_ARGS)

clean:
	rm -rf build $(VENV)
