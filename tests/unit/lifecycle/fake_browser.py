"""Playwright-shaped stand-ins for the branches a real browser cannot reach: a close that
raises, a probe that fails, a closed page still listed by its context."""

from __future__ import annotations


class FakePage:
    def __init__(
        self,
        name,
        calls=None,
        url="http://127.0.0.1/x",
        closed=False,
        close_error=None,
        url_error=None,
        probe_error=None,
        on_probe=None,
    ):
        self.name = name
        self.calls = calls if calls is not None else []
        self._url = url
        self.closed = closed
        self.close_error = close_error
        self.url_error = url_error
        self.probe_error = probe_error
        self.on_probe = on_probe  # run when the kept-page probe asks the page's renderer

    @property
    def url(self):
        if self.url_error is not None:
            raise self.url_error
        return self._url

    def wait_for_function(self, expression, **kwargs):
        """The kept-page probe: the renderer answers, unless `on_probe` says otherwise."""
        self.calls.append(("probe", self.name))
        if self.on_probe is not None:
            self.on_probe()

    def is_closed(self):
        if self.probe_error is not None:
            raise self.probe_error
        return self.closed

    def close(self):
        self.calls.append(("close", self.name))
        if self.close_error is not None:
            raise self.close_error
        self.closed = True

    def __getattr__(self, name):
        # set_default_timeout, set_viewport_size, bring_to_front, ...: recorded, result None
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            self.calls.append((name, self.name) + args)

        return method

    def __repr__(self):
        return f"<FakePage {self.name}>"


class FakeBrowserContext:
    def __init__(self, pages=(), close_error=None, calls=None):
        self.pages = list(pages)
        self.close_error = close_error
        self.calls = calls if calls is not None else []

    def close(self):
        self.calls.append(("context.close",))
        if self.close_error is not None:
            raise self.close_error


class FakeBrowser:
    def __init__(self, contexts=()):
        self.contexts = list(contexts)
