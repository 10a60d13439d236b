"""Fault and soak runs: behave in a subprocess over the framework's hooks, in real Chromium,
against the session's site on 127.0.0.1."""

from __future__ import annotations

import pytest

from fault.fault_kit import FORM, Project


@pytest.fixture
def project(tmp_path, site) -> Project:
    site.add("/fault/form.html", FORM)
    return Project(tmp_path / "project", site.base)
