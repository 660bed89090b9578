"""Failed calls as Python exceptions."""

import ctypes

from . import _platform as p

DISP_E_EXCEPTION = 0x80020009
E_FAIL = 0x80004005


def unsigned(hr):
    return hr & 0xFFFFFFFF


def signed(hr):
    hr &= 0xFFFFFFFF
    return hr - (1 << 32) if hr & 0x80000000 else hr


class COMError(Exception):
    """A call that failed: `hresult` (unsigned), `name` (its symbol, or None) and
    `description` (the error record's text, or None)."""

    def __init__(self, hresult, description=None):
        self.hresult = unsigned(hresult)
        name = p.QvHResultName(signed(hresult))
        self.name = name.decode() if name else None
        self.description = description or None
        sentence = p.QvHResultSentence(signed(hresult))
        said = self.description or (sentence.decode() if sentence else "unknown result")
        super().__init__("0x%08X %s: %s" % (self.hresult, self.name or "?", said))


def error_record_text(pointer, iid):
    """The thread's error record text, when the object at `pointer` supports error
    information for `iid`; else None."""
    support = p.query_interface(pointer, p.IID_ISupportErrorInfo)
    if not support:
        return None
    try:
        answered = p.vtable_call(support, 3, p.HRESULT, (ctypes.POINTER(p.GUID), ctypes.byref(iid)))
    finally:
        p.release(support)
    if answered != 0:
        return None
    record = ctypes.c_void_p()
    if p.GetErrorInfo(0, ctypes.byref(record)) != 0 or not record.value:
        return None
    try:
        text = p.BSTR()
        if p.vtable_call(record.value, 5, p.HRESULT, (ctypes.POINTER(p.BSTR), ctypes.byref(text))) < 0:
            return None
        try:
            return p.bstr_to_str(text.value)
        finally:
            p.SysFreeString(text)
    finally:
        p.release(record.value)


def check(hr, pointer=None, iid=None):
    """Raises COMError for a failed `hr`; returns it otherwise."""
    if hr >= 0:
        return hr
    raise COMError(hr, error_record_text(pointer, iid) if pointer and iid else None)
