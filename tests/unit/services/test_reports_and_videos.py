"""The AI report objects and the video post-processing stand-in."""

import json
import os
from pathlib import Path
from types import SimpleNamespace

from behave.model_core import Status

from vornex_framework.core.ai_analysis_report import AIAnalysisReport
from vornex_framework.core.ai_report_generator import AIReportGenerator
from vornex_framework.core.video_manager import process_videos_with_intro


def test_nothing_recorded_writes_no_report(clean_env):
    assert AIReportGenerator().generate_report() is None
    report = AIAnalysisReport()
    report.start()
    assert report.generate() is None
    assert os.listdir(clean_env) == []


def test_validations_report(clean_env):
    generator = AIReportGenerator()
    generator.add_validation("total visible", True)
    generator.add_validation("logo correcto", False, "otro logo")
    path = generator.generate_report()
    assert os.path.dirname(path) == "reports"
    data = json.loads(Path(path).read_text(encoding="utf-8"))
    assert (data["total"], data["passed"], data["failed"]) == (2, 1, 1)
    assert [v["name"] for v in data["validations"]] == ["total visible", "logo correcto"]


def test_analysis_report_records_behave_scenarios(clean_env):
    report = AIAnalysisReport()
    report.start()
    feature = SimpleNamespace(name="Clientes")
    report.record_scenario(
        SimpleNamespace(name="Alta", status=Status.passed, feature=feature, duration=1.5, tags=["smoke"])
    )
    report.record_scenario(SimpleNamespace(name="Baja", status=Status.failed, feature=feature))
    data = json.loads(Path(report.generate()).read_text(encoding="utf-8"))
    assert data["totals"] == {"passed": 1, "failed": 1}
    assert data["scenarios"][0] == {
        "feature": "Clientes",
        "name": "Alta",
        "status": "passed",
        "duration": 1.5,
        "tags": ["smoke"],
    }


def test_video_processing_lists_the_recordings(tmp_path):
    for name in ("b.webm", "a.webm", ".hidden.webm", "notes.txt"):
        (tmp_path / name).write_text("")
    assert process_videos_with_intro(str(tmp_path)) == [str(tmp_path / "a.webm"), str(tmp_path / "b.webm")]
    assert process_videos_with_intro(str(tmp_path / "none")) == []
