import pytest

from safety_support import Fuse


@pytest.fixture
def fuse():
    return Fuse()
