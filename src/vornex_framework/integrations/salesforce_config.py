"""Salesforce settings of the package.

``SalesforceConfig.from_environment()`` reads ``SF_INSTANCE_URL``, ``SF_USERNAME``,
``SF_PASSWORD``, ``SF_LOGIN_MODE`` (default "password"; "frontdoor" keeps a session across
features) and ``SF_PROFILE``. The password never appears in the object's text form.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field


@dataclass
class SalesforceConfig:
    instance_url: str = ""
    username: str = ""
    password: str = field(default="", repr=False)
    login_mode: str = "password"
    profile: str = ""

    @classmethod
    def from_environment(cls) -> SalesforceConfig:
        env = os.environ
        return cls(
            instance_url=env.get("SF_INSTANCE_URL", ""),
            username=env.get("SF_USERNAME", ""),
            password=env.get("SF_PASSWORD", ""),
            login_mode=env.get("SF_LOGIN_MODE", "password"),
            profile=env.get("SF_PROFILE", ""),
        )
