"""Korvane: memory-use analysis of firmware builds."""
