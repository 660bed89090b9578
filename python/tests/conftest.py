import gc
import os

import pytest

import quorvel
from quorvel import _platform


@pytest.fixture(autouse=True)
def registry(tmp_path, monkeypatch):
    """Each test registers the module in a registry of its own."""
    monkeypatch.setenv("QUORVEL_REGISTRY", str(tmp_path / "registry.db"))
    quorvel.register()
    yield tmp_path
    gc.collect()


def module_can_unload():
    gc.collect()
    _platform.CoFreeUnusedLibraries()
    return _platform.can_unload_module(quorvel.module_path())
