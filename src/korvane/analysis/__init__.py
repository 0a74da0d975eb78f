"""Analyses of a normalized build model."""
