"""Configuration schema of the package: a short check of the settings variables.

It looks at the process environment, completed by the variables of ``env_file`` that the
process does not set (the process value wins, as when the file is loaded), and reports:

errors
    an integer or floating-point setting whose value does not parse as one (an empty value
    included, except for the viewport width and height, which then fall back), a
    ``TIMEOUT``, ``NAVIGATION_TIMEOUT``, ``VIEWPORT_WIDTH`` or ``VIEWPORT_HEIGHT`` of 0 or
    below (every page action would time out at once, or no page could be laid out), a
    ``LOCK_TIMEOUT`` that is not a number, a ``BROWSER`` that names no known browser
    (chromium, chrome, firefox, webkit), and values that parse but that the browser's driver
    cannot take: a ``TIMEOUT`` or ``NAVIGATION_TIMEOUT`` above 2147483647 (the longest timer it
    keeps), a ``DEVICE_SCALE_FACTOR`` that is not a finite number, and a ``GEOLOCATION_*``
    number that is not finite while ``GEOLOCATION_ENABLED`` is on (a warning while it is off);
warnings
    an on/off setting whose value is neither "true" nor "false" in any letter case (it counts
    as off), and a ``VIDEO_SIZE`` that is not two integers joined by a lower-case "x", or whose
    width or height is 0 or below (an error instead while ``RECORD_VIDEO`` is on, since
    recording contexts then cannot be made or record empty videos).

A ``MAX_SCENARIO_RETRIES`` below 0 is an error too: the end-of-run retry pass would then run no
attempt at all.

While ``RECORD_VIDEO`` is on, a ``VIDEO_DIR`` that is not a directory the user can write, or
create, is an error too: scenarios then run without recording.

With ``strict`` true the warnings are reported as errors. Each item is a text naming the
variable and the problem; values of secret settings are never part of it (none is checked).
"""

from __future__ import annotations

import errno
import math
import os
from collections.abc import Mapping
from pathlib import Path

KNOWN_BROWSERS = ("chromium", "chrome", "firefox", "webkit")

INTEGER_SETTINGS = (
    "TIMEOUT",
    "NAVIGATION_TIMEOUT",
    "SLOW_MO",
    "BROWSER_MEMORY_LIMIT",
    "VIDEO_MAX_AGE_HOURS",
    "RETRY_FAILED_STEPS",
    "MAX_SCENARIO_RETRIES",
    "PARALLEL_WORKERS",
    "MAX_BROWSER_INSTANCES",
    "BROWSER_POOL_SIZE",
    "WORKER_TIMEOUT",
)
# Integers whose empty value means "use the default".
INTEGER_OR_DEFAULT_SETTINGS = ("VIEWPORT_WIDTH", "VIEWPORT_HEIGHT")
FLOAT_SETTINGS = (
    "DEVICE_SCALE_FACTOR",
    "GEOLOCATION_LATITUDE",
    "GEOLOCATION_LONGITUDE",
    "GEOLOCATION_ACCURACY",
    "LOCK_TIMEOUT",
)
# The browser's driver ends on a number that is not finite, and keeps no timer longer than this.
DRIVER_FLOATS = (
    "DEVICE_SCALE_FACTOR",
    "GEOLOCATION_LATITUDE",
    "GEOLOCATION_LONGITUDE",
    "GEOLOCATION_ACCURACY",
)
PAGE_TIMEOUTS = ("TIMEOUT", "NAVIGATION_TIMEOUT")
LONGEST_TIMER_MS = 2147483647
FLAG_SETTINGS = (
    "HEADLESS",
    "CHROME_DISABLE_SECURITY",
    "CHROME_ENABLE_LOGGING",
    "CHROME_DISABLE_EXTENSIONS",
    "CHROME_DISABLE_PLUGINS",
    "CHROME_DISABLE_IMAGES",
    "CHROME_DISABLE_JAVASCRIPT",
    "FIREFOX_DISABLE_ADDONS",
    "FIREFOX_PRIVATE_MODE",
    "RECORD_VIDEO",
    "CLEANUP_OLD_VIDEOS",
    "IGNORE_HTTPS_ERRORS",
    "AUTO_SCREENSHOT_ON_FAILURE",
    "AUTO_WAIT_FOR_LOAD",
    "RETRY_FAILED_SCENARIOS",
    "STEALTH_MODE",
    "GEOLOCATION_ENABLED",
)


class ValidationResult:
    """Problems found: ``errors`` and ``warnings``, lists of texts."""

    def __init__(self) -> None:
        self.errors: list[str] = []
        self.warnings: list[str] = []

    def __repr__(self) -> str:
        return f"ValidationResult(errors={self.errors!r}, warnings={self.warnings!r})"


# Largest .env read, and largest sum of the values it expands to.
_ENV_FILE_LIMIT = 64 * 1024


def _env_file_text(env_file: str) -> str | None:
    """The text of env_file, read the way the configuration loads it: one open that cannot wait
    on a FIFO or a device, and only a regular file of at most 64 KiB in UTF-8 without NUL bytes
    that gives python-dotenv's ``${NAME}`` pattern at most 64 KiB to scan and whose values expand
    to at most 64 KiB. Anything else, a file that cannot be opened or read
    included, is left out, as the load left it out (and said why)."""
    import stat

    from .env_expansion import expanded_size, reference_span

    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
    try:
        fd = os.open(env_file, flags | getattr(os, "O_BINARY", 0))
    except (OSError, ValueError):  # ValueError: a NUL in the path
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        with os.fdopen(fd, "rb") as f:
            fd = None
            data = f.read(_ENV_FILE_LIMIT + 1)
    except OSError:
        return None
    finally:
        if fd is not None:
            os.close(fd)
    if len(data) > _ENV_FILE_LIMIT or b"\0" in data:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if reference_span(text, limit=_ENV_FILE_LIMIT) > _ENV_FILE_LIMIT:
        return None
    # dotenv_values below takes the file's own values over the process's in its expansion.
    if expanded_size(text, override=True, limit=_ENV_FILE_LIMIT) > _ENV_FILE_LIMIT:
        return None
    return text


def _settings(env_file: str | None) -> Mapping[str, str]:
    values: dict[str, str] = {}
    text = _env_file_text(env_file) if env_file else None
    if text:
        import io

        from dotenv import dotenv_values

        stream = io.StringIO(text, newline=None)
        values.update({k: v for k, v in dotenv_values(stream=stream).items() if v is not None})
    values.update(os.environ)
    return values


def _on(env: Mapping[str, str], name: str) -> bool:
    """An on/off setting as the configuration reads it: on only for "true", in any letter case."""
    return env.get(name, "false").lower() == "true"


def _parses(convert, text: str) -> bool:
    try:
        convert(text)
    except ValueError:
        return False
    return True


def _is_video_size(text: str) -> bool:
    parts = text.split("x")
    return len(parts) == 2 and all(_parses(int, part) for part in parts)


def _writable(path: Path) -> bool:
    # Asked of the system for the effective user: root, ACLs and read-only mounts count as they do
    # for the recorder, where permission bits alone would not.
    return os.access(path, os.W_OK | os.X_OK, effective_ids=os.access in os.supports_effective_ids)


def _video_dir_problem(video_dir: str) -> str | None:
    """Why recordings cannot go into video_dir (created when missing, as recording does); None
    when they can. Nothing is created here."""
    # os.path's tests answer False where pathlib's would raise (a folder on the way not ours).
    path = Path(video_dir)
    if os.path.lexists(path):
        if not os.path.isdir(path):
            return "no es un directorio"
        return None if _writable(path) else "no se puede escribir en él"
    parent = path.absolute().parent
    while not os.path.lexists(parent):
        parent = parent.parent
    if not os.path.isdir(parent):
        return f"no se puede crear ({os.strerror(errno.ENOTDIR)})"
    if not _writable(parent):
        return f"no se puede crear ({os.strerror(errno.EACCES)})"
    return None


def validate_config(env_file: str | None = None, strict: bool = False) -> ValidationResult:
    """Checks the settings variables; see the module documentation for what is reported."""
    env = _settings(env_file)
    result = ValidationResult()

    browser = env.get("BROWSER")
    if browser is not None and browser.lower() not in KNOWN_BROWSERS:
        result.errors.append(
            f"BROWSER: navegador desconocido '{browser}' (válidos: {', '.join(KNOWN_BROWSERS)})"
        )

    # Page timeouts and viewport sizes of 0 or below parse, but no page can work with them.
    positive = ("TIMEOUT", "NAVIGATION_TIMEOUT", "VIEWPORT_WIDTH", "VIEWPORT_HEIGHT")
    for name in INTEGER_SETTINGS + INTEGER_OR_DEFAULT_SETTINGS:
        value = env.get(name)
        if value is None or (value == "" and name in INTEGER_OR_DEFAULT_SETTINGS):
            continue
        if not _parses(int, value):
            result.errors.append(f"{name}: '{value}' no es un número entero")
        elif name in positive and int(value) <= 0:
            result.errors.append(f"{name}: '{value}' debe ser mayor que 0")
        elif name in PAGE_TIMEOUTS and int(value) > LONGEST_TIMER_MS:
            result.errors.append(f"{name}: '{value}' supera el máximo de {LONGEST_TIMER_MS} ms")

    # A negative number of retries parses, but the retry pass then retries nothing.
    retries = env.get("MAX_SCENARIO_RETRIES")
    if retries is not None and _parses(int, retries) and int(retries) < 0:
        result.errors.append(f"MAX_SCENARIO_RETRIES: '{retries}' debe ser 0 o mayor")

    geolocation = _on(env, "GEOLOCATION_ENABLED")
    for name in FLOAT_SETTINGS:
        value = env.get(name)
        if value is None:
            continue
        if not _parses(float, value):
            result.errors.append(f"{name}: '{value}' no es un número")
        elif name in DRIVER_FLOATS and not math.isfinite(float(value)):
            problem = f"{name}: '{value}' no es un número finito"
            reaches_driver = not name.startswith("GEOLOCATION_") or geolocation
            (result.errors if reaches_driver else result.warnings).append(problem)

    for name in FLAG_SETTINGS:
        value = env.get(name)
        if value is not None and value.lower() not in ("true", "false"):
            result.warnings.append(f"{name}: '{value}' no es 'true' ni 'false'; se toma como false")

    video_size = env.get("VIDEO_SIZE")
    if video_size is not None:
        problem = None
        if not _is_video_size(video_size):
            problem = "no tiene la forma ANCHOxALTO (p. ej. 1280x720)"
        elif any(int(part) <= 0 for part in video_size.split("x")):
            problem = "debe tener ancho y alto mayores que 0"
        if problem:
            recording = _on(env, "RECORD_VIDEO")
            (result.errors if recording else result.warnings).append(f"VIDEO_SIZE: '{video_size}' {problem}")

    if _on(env, "RECORD_VIDEO"):
        video_dir = env.get("VIDEO_DIR", "videos")
        problem = _video_dir_problem(video_dir)
        if problem:
            result.errors.append(
                f"VIDEO_DIR: '{video_dir}' {problem}; los escenarios se ejecutan sin grabar video"
            )

    if strict:
        result.errors.extend(result.warnings)
        result.warnings = []
    return result
