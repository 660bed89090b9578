"""Quorvel from Python: components late bound through IDispatch, sinks written
in Python, and compound files.

    import quorvel
    quorvel.register()
    v = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    v.Value = 1.5
"""

import ctypes
import os

from . import _dispatch, _location
from . import _platform as _p
from . import storage
from ._dispatch import Dispatch
from ._errors import COMError, check as _check
from ._sink import Sink
from ._stgm import *  # noqa: F401,F403 (the STGM_* constants)

__all__ = ["COMError", "Dispatch", "Sink", "getproperty", "module_path", "register", "setproperty",
           "storage", "unregister"]


def getproperty(obj, name, *args):
    """Property get with arguments, optional ones included: getproperty(e, "Value", 3)."""
    return obj._invoke(obj._id(name), _dispatch.DISPATCH_PROPERTYGET, args)


def setproperty(obj, name, *args):
    """Property put; the last argument is the value: setproperty(e, "Value", 3, 1)."""
    obj._invoke(obj._id(name), _dispatch.DISPATCH_PROPERTYPUT, args)


def module_path():
    """The quorvel.so that came with this package."""
    return os.path.join(_location.MODULE_FOLDER, "quorvel.so")


def _call_entry_point(path, entry):
    path = os.path.abspath(path or module_path())
    handle = _p.LoadLibrary(_p.utf16(path))
    if not handle:
        raise OSError("%s could not be loaded: %s" % (path, _p.QvLoaderErrorText().decode()))
    try:
        address = _p.GetProcAddress(handle, entry.encode())
        if not address:
            raise OSError("%s is not a component module: it has no %s" % (path, entry))
        _check(ctypes.CFUNCTYPE(_p.HRESULT)(address)())
    finally:
        _p.FreeLibrary(handle)


def register(path=None):
    """Registers the module at `path` (by default the package's own quorvel.so)
    in the registry QUORVEL_REGISTRY names, or the user's."""
    _call_entry_point(path, "DllRegisterServer")


def unregister(path=None):
    _call_entry_point(path, "DllUnregisterServer")
