from logging import Logger
from typing import Any

logger: Logger

class LocatorRepair:
    enabled: bool
    model: str | None
    auto_update_pom: bool
    max_retries: int
    log_suggestions: bool
    max_html_length: int
    confidence_threshold: float
    healing_log: list[dict[str, Any]]
    _cache: dict[str, str]
    _failed_suggestions: dict[str, list[str]]
    _provider: Any
    _verified_nth_index: int | None
    def __init__(self) -> None: ...
    def _get_provider(self) -> Any: ...
    def attempt_heal(
        self,
        page: Any,
        failed_selector: str,
        element_name: str,
        action_context: str,
        step_text: str = "",
        scenario_name: str = "",
        feature_name: str = "",
    ) -> str | None: ...
    def _capture_relevant_html(self, page: Any) -> str: ...
    def _build_prompt(
        self,
        failed_selector: str,
        element_name: str,
        action_context: str,
        step_text: str,
        scenario_name: str,
        feature_name: str,
        page_url: str,
        page_title: str,
        html_content: str,
    ) -> str: ...
    def _build_retry_prompt(
        self,
        failed_selector: str,
        element_name: str,
        action_context: str,
        step_text: str,
        scenario_name: str,
        feature_name: str,
        page_url: str,
        page_title: str,
        html_content: str,
        failed_attempts: list[dict[str, Any]],
    ) -> str: ...
    def _call_gemini(self, prompt: str) -> str | None: ...
    def _is_valid_selector(self, selector: str) -> bool: ...
    def _verify_selector(self, page: Any, selector: str) -> bool: ...
    def _verify_single_element(self, page: Any, selector: str, locator: Any) -> bool: ...
    def _is_salesforce_page(self, page: Any) -> bool: ...
    def _validate_salesforce_selector(self, page: Any, locator: Any) -> bool: ...
    def _register_healing(
        self,
        failed_selector: str,
        suggested_selector: str,
        element_name: str,
        action_context: str,
        step_text: str,
        scenario_name: str,
        feature_name: str,
        page_url: str,
        success: object,
    ) -> None: ...
    def get_healing_summary(self) -> dict[str, Any]: ...
    def get_healing_report_entries(self) -> list[dict[str, Any]]: ...
    def clear_cache(self) -> None: ...
    def clear_log(self) -> None: ...
