"""The healing log, its summary and report entries, and the two clear operations."""

from __future__ import annotations

import datetime as real_datetime
import re

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

ENTRY_ARGS = dict(
    failed_selector="#old",
    suggested_selector="#new",
    element_name="save_button",
    action_context="click",
    step_text="When I save",
    scenario_name="Guardar",
    feature_name="Formularios",
    page_url="http://127.0.0.1/f",
)


@pytest.fixture
def repair(clean_env):
    return LocatorRepair()


def record(repair, success, **changes):
    repair._register_healing(**dict(ENTRY_ARGS, **changes), success=success)


class FixedClock(real_datetime.datetime):
    moments: list[real_datetime.datetime] = []

    @classmethod
    def now(cls, tz=None):
        return cls.moments.pop(0)


def test_entry_has_ten_keys_in_order(repair, monkeypatch):
    FixedClock.moments = [FixedClock(2026, 3, 9, 8, 5, 7), FixedClock(2026, 3, 9, 8, 5, 7, 120)]
    monkeypatch.setattr(real_datetime, "datetime", FixedClock)
    record(repair, True)
    record(repair, 0, suggested_selector="#other")
    assert repair.healing_log == [
        {
            "timestamp": "2026-03-09T08:05:07",
            "feature": "Formularios",
            "scenario": "Guardar",
            "step": "When I save",
            "element_name": "save_button",
            "action": "click",
            "original_selector": "#old",
            "suggested_selector": "#new",
            "page_url": "http://127.0.0.1/f",
            "success": True,
        },
        {
            "timestamp": "2026-03-09T08:05:07.000120",
            "feature": "Formularios",
            "scenario": "Guardar",
            "step": "When I save",
            "element_name": "save_button",
            "action": "click",
            "original_selector": "#old",
            "suggested_selector": "#other",
            "page_url": "http://127.0.0.1/f",
            "success": False,
        },
    ]
    assert [list(e) for e in repair.healing_log] == [
        [
            "timestamp",
            "feature",
            "scenario",
            "step",
            "element_name",
            "action",
            "original_selector",
            "suggested_selector",
            "page_url",
            "success",
        ]
    ] * 2


def test_real_clock_timestamp_form(repair):
    record(repair, True)
    stamp = repair.healing_log[0]["timestamp"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", stamp)
    assert (
        abs(real_datetime.datetime.fromisoformat(stamp) - real_datetime.datetime.now()).total_seconds() < 60
    )


@pytest.mark.parametrize("name", list(ENTRY_ARGS))
def test_text_parameters_refused_by_name(repair, name):
    with pytest.raises(TypeError, match=f"^{name} must be str, not NoneType$"):
        record(repair, True, **{name: None})
    assert repair.healing_log == []


@pytest.mark.parametrize(
    "value, stored", [(1, True), ("x", True), ([0], True), (0, False), ("", False), (None, False)]
)
def test_success_stored_as_bool(repair, value, stored):
    record(repair, value)
    assert repair.healing_log[0]["success"] is stored


def test_empty_summary_and_entries(repair):
    assert repair.get_healing_summary() == {
        "total_attempts": 0,
        "successful": 0,
        "failed": 0,
        "success_rate": "N/A",
        "healings": [],
    }
    assert repair.get_healing_report_entries() == []


@pytest.mark.parametrize(
    "accepted, rejected, rate",
    [
        (1, 2, "33.3%"),
        (2, 1, "66.7%"),
        (0, 4, "0.0%"),
        (4, 0, "100.0%"),
        (1, 15, "6.2%"),
        (3, 13, "18.8%"),
        (5, 11, "31.2%"),
        (1, 7, "12.5%"),
    ],
)
def test_summary_counts_and_rate(repair, accepted, rejected, rate):
    for _ in range(accepted):
        record(repair, True)
    for _ in range(rejected):
        record(repair, False)
    summary = repair.get_healing_summary()
    assert list(summary) == ["total_attempts", "successful", "failed", "success_rate", "healings"]
    assert (summary["total_attempts"], summary["successful"], summary["failed"], summary["success_rate"]) == (
        accepted + rejected,
        accepted,
        rejected,
        rate,
    )
    assert rate == f"{round(accepted / (accepted + rejected) * 100, 1):.1f}%"


def test_summary_healings_is_the_log_itself(repair):
    record(repair, True)
    summary = repair.get_healing_summary()
    assert summary["healings"] is repair.healing_log
    record(repair, False)
    assert len(summary["healings"]) == 2
    repair.clear_log()
    assert summary["healings"] == []


def test_report_entries(repair):
    record(repair, True, suggested_selector="button.save >> nth=1")
    record(repair, False, suggested_selector="button.save")
    record(repair, False, suggested_selector="#gone")
    entries = repair.get_healing_report_entries()
    log = repair.healing_log
    assert entries == [
        {
            "type": "self_healing",
            "status": "healed",
            "message": "🔧 Self-Healing activado: Se buscaba el localizador '#old' y la IA creó "
            "'button.save >> nth=1' para avanzar.",
            "step": "When I save",
            "scenario": "Guardar",
            "feature": "Formularios",
            "timestamp": log[0]["timestamp"],
        },
        {
            "type": "self_healing",
            "status": "failed",
            "message": "⚠️ Self-Healing intentado pero falló: Se buscaba '#old', la IA sugirió 'button.save' "
            "pero no se encontró el elemento.",
            "step": "When I save",
            "scenario": "Guardar",
            "feature": "Formularios",
            "timestamp": log[1]["timestamp"],
        },
        {
            "type": "self_healing",
            "status": "failed",
            "message": "⚠️ Self-Healing intentado pero falló: Se buscaba '#old', la IA sugirió '#gone' "
            "pero no se encontró el elemento.",
            "step": "When I save",
            "scenario": "Guardar",
            "feature": "Formularios",
            "timestamp": log[2]["timestamp"],
        },
    ]
    assert all(
        list(e) == ["type", "status", "message", "step", "scenario", "feature", "timestamp"] for e in entries
    )
    # New maps in a new list: later changes to the log do not reach them.
    repair.clear_log()
    assert len(entries) == 3
    assert repair.get_healing_report_entries() == []


def test_clear_cache_and_clear_log_touch_only_their_own_state(repair):
    record(repair, True)
    cache, failed, log = repair._cache, repair._failed_suggestions, repair.healing_log
    cache["#old|http://127.0.0.1/f"] = "#new"
    failed["#old|http://127.0.0.1/f"] = ["#bad"]
    assert repair.clear_cache() is None
    assert (cache, failed, len(log)) == ({}, {}, 1)
    assert repair._cache is cache and repair._failed_suggestions is failed
    cache["k"] = "v"
    failed["k"] = ["w"]
    assert repair.clear_log() is None
    assert (log, cache, failed) == ([], {"k": "v"}, {"k": ["w"]})
    assert repair.healing_log is log
