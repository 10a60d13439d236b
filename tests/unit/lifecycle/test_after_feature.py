"""After-feature handling: a front-door Salesforce session keeps the pages; otherwise every page
is closed and the recordings go to video post-processing. (Real pages: tests/browser/lifecycle.)"""

from __future__ import annotations

import logging
import types

import pytest

import vornex_framework.core.suite_runtime as sr
from unit.lifecycle.fake_browser import FakeBrowser, FakeBrowserContext, FakePage
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, log_lines, make_feature

CLOSED = ("INFO", "Páginas cerradas al finalizar el feature")


def salesforce(login_mode="frontdoor", active=True, slug="admin", config=True):
    service = types.SimpleNamespace(active_profile_slug=slug)
    if config:
        service.config = (
            types.SimpleNamespace(login_mode=login_mode)
            if login_mode is not None
            else types.SimpleNamespace()
        )
    if active is not None:
        service.has_active_session = active
    return service


@pytest.fixture
def feature_end(run, services, logs):
    """Plays the end of one feature: the run layer holds logger, settings and browser, the
    feature layer `page`; returns the feature layer's `page` as the handling left it."""
    ctx = run.context
    calls = services.calls
    pages = [
        FakePage("a1", calls),
        FakePage("a2", calls, close_error=RuntimeError("x")),
        FakePage("b1", calls),
    ]
    with ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.framework_config = types.SimpleNamespace(
            config={"record_video": True, "video_dir": "grabaciones"}
        )
        ctx.browser = FakeBrowser([FakeBrowserContext(pages[:2]), FakeBrowserContext(pages[2:])])

    def play(**attrs):
        with run.feature():
            with ctx.use_with_user_mode():
                ctx.page = pages[0]
                for name, value in attrs.items():
                    setattr(ctx, name, value)
            run.hook(sr.auto_after_feature, make_feature())
            return ctx.page

    run.play = play
    run.pages = pages
    run.services = services
    return run


def test_every_page_of_every_context_is_closed_then_videos_processed(feature_end, logs, capsys):
    assert feature_end.play() is None
    assert feature_end.services.calls == [
        ("close", "a1"),
        ("close", "a2"),
        ("close", "b1"),
        ("process_videos_with_intro", "grabaciones"),
    ]
    assert log_lines(logs) == [CLOSED]
    assert capsys.readouterr().out == ""


def test_open_frontdoor_session_keeps_pages_and_skips_videos(feature_end, logs):
    page = feature_end.play(salesforce=salesforce(slug="ventas"))
    assert page is feature_end.pages[0]
    assert feature_end.services.calls == []
    assert log_lines(logs) == [("INFO", "Sesión Salesforce conservada entre features: profile=ventas")]
    [record] = logs.records
    assert record.msg == "Sesión Salesforce conservada entre features: profile=%s" and record.args == (
        "ventas",
    )


@pytest.mark.parametrize(
    "service",
    [
        salesforce(login_mode="Frontdoor"),
        salesforce(login_mode="oauth"),
        salesforce(login_mode=None),
        salesforce(active=False),
        salesforce(active=None),
        None,
    ],
)
def test_session_not_kept(feature_end, logs, service):
    assert feature_end.play(salesforce=service) is None
    assert [c[0] for c in feature_end.services.calls] == [
        "close",
        "close",
        "close",
        "process_videos_with_intro",
    ]
    assert log_lines(logs) == [CLOSED]


def test_has_active_session_is_read_not_called(feature_end):
    service = salesforce()
    service.has_active_session = lambda: False  # a callable is truthy: the session counts as open
    feature_end.play(salesforce=service)
    assert feature_end.services.calls == []


@pytest.mark.parametrize(
    "service, attrs",
    [
        (salesforce(config=False), {}),
        (
            types.SimpleNamespace(
                config=types.SimpleNamespace(login_mode="frontdoor"), has_active_session=True
            ),
            {},
        ),
    ],
)
def test_unguarded_session_test_raises_and_closes_nothing(feature_end, service, attrs):
    with pytest.raises(AttributeError):
        feature_end.play(salesforce=service, **attrs)
    assert feature_end.services.calls == []


def test_without_browser_nothing_is_closed_but_videos_still_run(run, services, logs):
    ctx = run.context
    with ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.framework_config = types.SimpleNamespace(config={"record_video": True})
    with run.feature():
        page = FakePage("p")
        with ctx.use_with_user_mode():
            ctx.page = page
        run.hook(sr.auto_after_feature, make_feature())
        assert ctx.page is page
    assert services.calls == [("process_videos_with_intro", "videos")]
    assert log_lines(logs) == []


def test_video_manager_missing_is_reported(feature_end, capsys):
    feature_end.services.missing("video_manager")
    feature_end.play()
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and out[0].startswith("AVISO: Error procesando videos con intro: ")
    assert "vornex_framework.core.video_manager" in out[0]


def test_video_failure_and_recording_off(feature_end, capsys):
    def broken(video_dir):
        raise OSError("disco lleno")

    feature_end.services.modules["video_manager"].process_videos_with_intro = broken
    feature_end.play()
    assert capsys.readouterr().out == "AVISO: Error procesando videos con intro: disco lleno\n"
    feature_end.context.framework_config.config["record_video"] = False
    feature_end.play()
    assert capsys.readouterr().out == ""


def test_missing_logger_after_closing_is_reported(run, services, capsys):
    ctx = run.context
    page = FakePage("p")
    with ctx.use_with_user_mode():
        ctx.browser = FakeBrowser([FakeBrowserContext([page])])
    with run.feature():
        run.hook(sr.auto_after_feature, make_feature())
    assert page.closed
    out = capsys.readouterr().out
    assert out.startswith("AVISO: Error cerrando páginas en after_feature: ") and "logger" in out


def test_arguments_are_exactly_context_and_feature(run):
    sr.auto_after_feature(context=run.context, feature=None)
    for args, kwargs in [
        ((run.context,), {}),
        ((run.context, None, None), {}),
        ((run.context,), {"feat": None}),
    ]:
        with pytest.raises(TypeError):
            sr.auto_after_feature(*args, **kwargs)
