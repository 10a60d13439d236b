"""Fixtures of the lifecycle unit tests."""

from __future__ import annotations

import logging

import pytest

from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, Run, Services


@pytest.fixture
def services(monkeypatch):
    return Services(monkeypatch)


@pytest.fixture
def run():
    return Run()


@pytest.fixture
def logs(caplog):
    """The package logger at DEBUG, its handlers and level restored afterwards."""
    logger = logging.getLogger(PACKAGE_LOGGER)
    saved = (logger.level, list(logger.handlers))
    caplog.set_level(logging.DEBUG, logger=PACKAGE_LOGGER)
    yield caplog
    for handler in list(logger.handlers):
        if handler not in saved[1]:
            logger.removeHandler(handler)
    logger.setLevel(saved[0])
