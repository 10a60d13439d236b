"""Integrations of the package with test-management tools and Salesforce (stand-ins).

None of them talks to a service in this package: they stay off unless their settings are
present, and even then only keep what they would report.
"""
