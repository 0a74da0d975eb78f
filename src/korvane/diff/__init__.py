"""Build-to-build comparison."""
