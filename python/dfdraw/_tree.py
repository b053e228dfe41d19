"""Placeholder, replaced below."""
from dataclasses import dataclass


@dataclass
class TreeSummary:
    converted: int = 0


def convert_tree(*args, **kwargs):
    raise NotImplementedError
