"""Python values to and from VARIANTs."""

import ctypes

from . import _platform as p

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 8, 9, 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_BYREF = 0x4000
DISP_E_PARAMNOTFOUND = -2147352572  # marks an omitted optional argument


def put(variant, value):
    """Fills an initialised VARIANT from a Python value. Interfaces given as
    objects with an `_interface()` method are passed with a reference of the
    VARIANT's own."""
    from ._sink import Sink  # a sink is an interface made here

    if value is None:
        variant.vt = VT_EMPTY
    elif isinstance(value, bool):
        variant.vt, variant.boolVal = VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if -(1 << 31) <= value < (1 << 31):
            variant.vt, variant.lVal = VT_I4, value
        else:
            variant.vt, variant.llVal = VT_I8, value
    elif isinstance(value, float):
        variant.vt, variant.dblVal = VT_R8, value
    elif isinstance(value, str):
        variant.vt, variant.bstrVal = VT_BSTR, p.make_bstr(value)
    elif isinstance(value, Sink) or hasattr(value, "_interface"):
        pointer, is_dispatch = value._interface()
        p.add_ref(pointer)
        variant.vt, variant.punkVal = (VT_DISPATCH if is_dispatch else VT_UNKNOWN), pointer
    else:
        raise TypeError("cannot pass a %s to a component" % type(value).__name__)


def take(variant, wrap):
    """The Python value of a VARIANT; interfaces are given to `wrap(pointer)`,
    which takes a reference of its own. The VARIANT is left as it was."""
    vt = variant.vt
    if vt in (VT_EMPTY, VT_NULL):
        return None
    if vt == VT_BOOL:
        return variant.boolVal != 0
    if vt in (VT_I2,):
        return ctypes.c_int16.from_buffer(variant, 8).value
    if vt in (VT_I4, VT_INT, VT_ERROR):
        return variant.lVal
    if vt in (VT_UI4, VT_UINT):
        return ctypes.c_uint32.from_buffer(variant, 8).value
    if vt == VT_I1:
        return ctypes.c_int8.from_buffer(variant, 8).value
    if vt == VT_UI1:
        return ctypes.c_uint8.from_buffer(variant, 8).value
    if vt == VT_UI2:
        return ctypes.c_uint16.from_buffer(variant, 8).value
    if vt == VT_I8:
        return variant.llVal
    if vt == VT_UI8:
        return ctypes.c_uint64.from_buffer(variant, 8).value
    if vt == VT_R8:
        return variant.dblVal
    if vt == VT_R4:
        return ctypes.c_float.from_buffer(variant, 8).value
    if vt == VT_BSTR:
        return p.bstr_to_str(variant.bstrVal)
    if vt in (VT_DISPATCH, VT_UNKNOWN):
        return wrap(variant.punkVal) if variant.punkVal else None
    raise TypeError("a VARIANT of type 0x%04X has no Python value here" % vt)


def omitted(variant):
    variant.vt, variant.lVal = VT_ERROR, DISP_E_PARAMNOTFOUND
