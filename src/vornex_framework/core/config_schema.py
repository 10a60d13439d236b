"""Configuration schema (stand-in)."""


class ValidationResult:
    def __init__(self):
        self.errors = []
        self.warnings = []


def validate_config(env_file=None, strict=False):
    return ValidationResult()
