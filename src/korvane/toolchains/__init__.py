"""Toolchain front ends and the normalized build model they produce."""
