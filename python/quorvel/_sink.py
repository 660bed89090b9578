"""Sinks written in Python, handed to components as real objects."""

import ctypes
import sys
from ctypes import POINTER, c_void_p

from . import _platform as p

S_OK, E_NOINTERFACE, E_POINTER, E_FAIL = 0, -2147467262, -2147467261, -2147467259

_QueryInterface = ctypes.CFUNCTYPE(p.HRESULT, c_void_p, POINTER(p.GUID), POINTER(c_void_p))
_Count = ctypes.CFUNCTYPE(p.ULONG, c_void_p)
_Notify = ctypes.CFUNCTYPE(p.HRESULT, c_void_p, c_void_p)


class _Object(ctypes.Structure):
    _fields_ = [("vtable", POINTER(c_void_p))]


def _unraisable_arguments_type():
    """The type sys.unraisablehook takes, which Python does not name: taken
    from the one unraisable exception raised here on purpose."""
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda arguments: seen.append(type(arguments))
    try:
        class _Probe:
            def __del__(self):
                raise RuntimeError

        _Probe()
    finally:
        sys.unraisablehook = previous
    return seen[0]


_UnraisableArguments = _unraisable_arguments_type()

# Sinks that a component holds, by their object's address: each stays alive
# while its count is above zero, whatever Python holds of it.
_held = {}


class Sink:
    """Subclass it and define the interface's methods; an instance passed where a
    component expects the sink interface is handed over as a real object.

    `_iid_` is the sink interface and `_methods_` its methods in vtable order,
    each taking one interface pointer, which arrives wrapped. The defaults are
    Quorvel's IBoundDataNotification."""

    _iid_ = "1468244A-3297-4297-B14E-B1137050CAE0"
    _methods_ = ("NotifyVariableChanging", "OnFinalRelease")

    def _interface(self):
        if "_object" not in self.__dict__:
            self._build()
        return ctypes.addressof(self._object), False

    def _build(self):
        self._count = 0
        self._iid = p.GUID.parse(self._iid_)
        self._callbacks = [_QueryInterface(self._query_interface), _Count(self._add_ref),
                           _Count(self._release)]
        self._callbacks += [_Notify(self._caller(name)) for name in self._methods_]
        self._vtable = (c_void_p * len(self._callbacks))(
            *[ctypes.cast(callback, c_void_p) for callback in self._callbacks])
        self._object = _Object(ctypes.cast(self._vtable, POINTER(c_void_p)))

    def _query_interface(self, this, iid, out):
        if not out:
            return E_POINTER
        if iid.contents in (p.IID_IUnknown, self._iid):
            out[0] = this
            self._add_ref(this)
            return S_OK
        out[0] = None
        return E_NOINTERFACE

    def _add_ref(self, this):
        self._count += 1
        _held[this] = self
        return self._count

    def _release(self, this):
        self._count -= 1
        if self._count == 0:
            _held.pop(this, None)
        return self._count

    def _caller(self, name):
        def call(this, interface):
            from ._dispatch import wrap
            try:
                method = getattr(self, name)
                method(wrap(interface) if interface else None)
                return S_OK
            except BaseException:
                kind, error, trace = sys.exc_info()
                sys.unraisablehook(_UnraisableArguments(
                    (kind, error, trace, "Exception ignored in the sink method %s" % name, self)))
                return E_FAIL
        return call
