# The two commands of the README: `make demo` (the main job) and `make test`; `make lint` and
# `make format` for the house checks.
# Both prepare what is missing first (Debian packages, the virtual environment, the build).
VENV ?= .venv
PY := $(VENV)/bin/python

.PHONY: setup demo test lint format sanitize bench clean

setup:
	@bash scripts/setup.sh

demo: setup
	cd examples/demo && $(abspath $(PY)) -m behave

test: lint
	$(PY) -m pytest $(PYTEST_ARGS)

lint: setup
	@VENV=$(VENV) bash scripts/lint.sh

format: setup
	@VENV=$(VENV) bash scripts/lint.sh --fix

# The C++ built with AddressSanitizer and UndefinedBehaviorSanitizer, under the unit and browser tests.
SANITIZE_TESTS ?= tests/unit tests/browser
sanitize: setup
	@VENV=$(VENV) bash scripts/sanitize.sh $(SANITIZE_TESTS) $(PYTEST_ARGS)

bench: setup
	$(PY) bench/run_all.py $(BENCH_ARGS)

# A portable wheel and the sdist in dist/ (scripts/wheel.sh); `make wheel-test` installs that wheel
# into a fresh environment without build tools and runs a behave project with it.
.PHONY: wheel wheel-test
wheel: setup
	@VENV=$(VENV) bash scripts/wheel.sh

wheel-test: wheel
	VX_WHEEL_DIR=dist $(PY) -m pytest tests/wheel $(PYTEST_ARGS)

clean:
	rm -rf build $(VENV)
