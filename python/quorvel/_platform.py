"""The platform library through ctypes: its types, the functions the package
calls, and calls through interface vtables."""

import ctypes
import os
import uuid
from ctypes import (POINTER, byref, c_int32, c_uint16, c_uint32, c_uint64, c_void_p,
                    c_char_p, c_double, c_int64)

from . import _location

HRESULT = c_int32
LONG = c_int32
ULONG = c_uint32
DWORD = c_uint32
WORD = c_uint16
VARTYPE = c_uint16
DISPID = c_int32
BSTR = c_void_p  # UTF-16 units, length-prefixed; never a Python str


def library_path():
    return os.path.join(_location.LIBRARY_FOLDER, "libquorvel_platform.so.0")


_lib = ctypes.CDLL(library_path(), mode=ctypes.RTLD_GLOBAL)


class GUID(ctypes.Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", ctypes.c_ubyte * 8)]

    @classmethod
    def parse(cls, text):
        return cls.from_buffer_copy(uuid.UUID(text).bytes_le)

    def __str__(self):
        return "{%s}" % str(uuid.UUID(bytes_le=bytes(self))).upper()

    def __eq__(self, other):
        return isinstance(other, GUID) and bytes(self) == bytes(other)

    def __hash__(self):
        return hash(bytes(self))


class VARIANT(ctypes.Structure):
    class _Value(ctypes.Union):
        _fields_ = [("llVal", c_int64), ("lVal", c_int32), ("dblVal", c_double),
                    ("boolVal", ctypes.c_int16), ("bstrVal", BSTR), ("punkVal", c_void_p),
                    ("byref", c_void_p), ("pair", c_void_p * 2)]

    _anonymous_ = ("value",)
    _fields_ = [("vt", VARTYPE), ("wReserved1", WORD), ("wReserved2", WORD),
                ("wReserved3", WORD), ("value", _Value)]


assert ctypes.sizeof(VARIANT) == 24


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(DISPID)),
                ("cArgs", ctypes.c_uint), ("cNamedArgs", ctypes.c_uint)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", WORD), ("wReserved", WORD), ("bstrSource", BSTR),
                ("bstrDescription", BSTR), ("bstrHelpFile", BSTR), ("dwHelpContext", DWORD),
                ("pvReserved", c_void_p), ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


class TYPEDESC(ctypes.Structure):
    _fields_ = [("inner", c_void_p), ("vt", VARTYPE)]


class ELEMDESC(ctypes.Structure):
    # The parameter description's pointer and flags, which the IDL description shares.
    _fields_ = [("tdesc", TYPEDESC), ("pparamdescex", c_void_p), ("wParamFlags", c_uint16)]


class FUNCDESC(ctypes.Structure):
    _fields_ = [("memid", DISPID), ("lprgscode", c_void_p),
                ("lprgelemdescParam", POINTER(ELEMDESC)), ("funckind", c_int32),
                ("invkind", c_int32), ("callconv", c_int32), ("cParams", ctypes.c_short),
                ("cParamsOpt", ctypes.c_short), ("oVft", ctypes.c_short),
                ("cScodes", ctypes.c_short), ("elemdescFunc", ELEMDESC),
                ("wFuncFlags", WORD)]


class TYPEATTR(ctypes.Structure):
    _fields_ = [("guid", GUID), ("lcid", DWORD), ("dwReserved", DWORD),
                ("memidConstructor", DISPID), ("memidDestructor", DISPID),
                ("lpstrSchema", c_void_p), ("cbSizeInstance", ULONG), ("typekind", c_int32),
                ("cFuncs", WORD), ("cVars", WORD), ("cImplTypes", WORD), ("cbSizeVft", WORD),
                ("cbAlignment", WORD), ("wTypeFlags", WORD), ("wMajorVerNum", WORD),
                ("wMinorVerNum", WORD)]


class FILETIME(ctypes.Structure):
    _fields_ = [("low", DWORD), ("high", DWORD)]


class STATSTG(ctypes.Structure):
    _fields_ = [("pwcsName", c_void_p), ("type", DWORD), ("cbSize", c_uint64),
                ("mtime", FILETIME), ("ctime", FILETIME), ("atime", FILETIME),
                ("grfMode", DWORD), ("grfLocksSupported", DWORD), ("clsid", GUID),
                ("grfStateBits", DWORD), ("reserved", DWORD)]


assert ctypes.sizeof(STATSTG) == 80


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


LoadLibrary = _declare("LoadLibrary", c_void_p, c_void_p)
FreeLibrary = _declare("FreeLibrary", c_int32, c_void_p)
GetProcAddress = _declare("GetProcAddress", c_void_p, c_void_p, c_char_p)
QvLoaderErrorText = _declare("QvLoaderErrorText", c_char_p)
CoCreateInstance = _declare("CoCreateInstance", HRESULT, POINTER(GUID), c_void_p, DWORD,
                            POINTER(GUID), POINTER(c_void_p))
CLSIDFromProgID = _declare("CLSIDFromProgID", HRESULT, c_void_p, POINTER(GUID))
CLSIDFromString = _declare("CLSIDFromString", HRESULT, c_void_p, POINTER(GUID))
SysAllocStringLen = _declare("SysAllocStringLen", BSTR, c_void_p, ctypes.c_uint)
SysFreeString = _declare("SysFreeString", None, BSTR)
SysStringLen = _declare("SysStringLen", ctypes.c_uint, BSTR)
VariantInit = _declare("VariantInit", None, POINTER(VARIANT))
VariantClear = _declare("VariantClear", HRESULT, POINTER(VARIANT))
GetErrorInfo = _declare("GetErrorInfo", HRESULT, ULONG, POINTER(c_void_p))
QvHResultName = _declare("QvHResultName", c_char_p, HRESULT)
QvHResultSentence = _declare("QvHResultSentence", c_char_p, HRESULT)
StgCreateDocfile = _declare("StgCreateDocfile", HRESULT, c_void_p, DWORD, DWORD,
                            POINTER(c_void_p))
StgOpenStorage = _declare("StgOpenStorage", HRESULT, c_void_p, c_void_p, DWORD, c_void_p,
                          DWORD, POINTER(c_void_p))
CoTaskMemFree = _declare("CoTaskMemFree", None, c_void_p)
CoFreeUnusedLibraries = _declare("CoFreeUnusedLibraries", None)

IID_IUnknown = GUID.parse("00000000-0000-0000-C000-000000000046")
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")
IID_IEnumVARIANT = GUID.parse("00020404-0000-0000-C000-000000000046")
IID_ISupportErrorInfo = GUID.parse("DF0B3D60-548F-101B-8E65-08002B2BD119")
IID_IStorage = GUID.parse("0000000B-0000-0000-C000-000000000046")
IID_NULL = GUID()
CLSCTX_INPROC_SERVER = 1


def utf16(text):
    """A NUL-terminated UTF-16 buffer of `text`, to pass as a wide string."""
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


def wide_to_str(address, length=None):
    """The text of a NUL-terminated (or `length`-unit) UTF-16 string at `address`."""
    if not address:
        return ""
    if length is None:
        length = 0
        units = ctypes.cast(address, POINTER(c_uint16))
        while units[length]:
            length += 1
    return ctypes.string_at(address, 2 * length).decode("utf-16-le", "surrogatepass")


def make_bstr(text):
    data = text.encode("utf-16-le", "surrogatepass")
    bstr = SysAllocStringLen(ctypes.c_char_p(data), len(data) // 2)
    if not bstr:
        raise MemoryError("SysAllocStringLen")
    return bstr


def bstr_to_str(bstr):
    return wide_to_str(bstr, SysStringLen(bstr)) if bstr else ""


def vtable_call(pointer, slot, restype, *args):
    """Calls the member in vtable `slot` of the interface at `pointer`.
    `args` are (ctypes type, value) pairs after the interface pointer."""
    vtable = ctypes.cast(pointer, POINTER(POINTER(c_void_p)))[0]
    prototype = ctypes.CFUNCTYPE(restype, c_void_p, *[kind for kind, _ in args])
    return prototype(vtable[slot])(pointer, *[value for _, value in args])


def add_ref(pointer):
    return vtable_call(pointer, 1, ULONG)


def release(pointer):
    return vtable_call(pointer, 2, ULONG)


def query_interface(pointer, iid):
    """The interface `iid` of the object at `pointer` (a new reference), or None."""
    out = c_void_p()
    hr = vtable_call(pointer, 0, HRESULT, (POINTER(GUID), byref(iid)), (POINTER(c_void_p), byref(out)))
    return out.value if hr >= 0 and out.value else None


def can_unload_module(path):
    """What the loaded module at `path` answers to DllCanUnloadNow (None if not loaded)."""
    handle = LoadLibrary(utf16(path))
    if not handle:
        return None
    try:
        entry = GetProcAddress(handle, b"DllCanUnloadNow")
        return ctypes.CFUNCTYPE(HRESULT)(entry)() if entry else None
    finally:
        FreeLibrary(handle)
