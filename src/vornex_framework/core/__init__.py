"""Configuration, browser factory, lifecycle and locator healing, with their neighbouring services."""
