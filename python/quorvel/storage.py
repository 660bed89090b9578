"""Compound files, as storage objects that Store and Recall take as pUnk."""

import ctypes
from ctypes import POINTER, byref, c_void_p

from . import _platform as p
from ._errors import check
from ._stgm import STGM_CREATE, STGM_READ, STGM_READWRITE, STGM_SHARE_EXCLUSIVE

STGC_DEFAULT = 0
STGTY_STORAGE = 1


class Storage:
    """A storage: a context manager that commits nothing by itself."""

    def __init__(self, pointer):
        self._pointer = pointer

    def _interface(self):
        if not self._pointer:
            raise ValueError("the storage is closed")
        return self._pointer, False

    def commit(self):
        check(p.vtable_call(self._interface()[0], 9, p.HRESULT, (p.DWORD, STGC_DEFAULT)))

    def close(self):
        if self._pointer:
            p.release(self._pointer)
            self._pointer = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def list(self):
        """The elements directly below: (name, size) pairs, storages with size 0."""
        elements = c_void_p()
        check(p.vtable_call(self._interface()[0], 11, p.HRESULT, (p.DWORD, 0), (c_void_p, None),
                            (p.DWORD, 0), (POINTER(c_void_p), byref(elements))))
        found = []
        try:
            while True:
                stat = p.STATSTG()
                fetched = p.ULONG()
                check(p.vtable_call(elements.value, 3, p.HRESULT, (p.ULONG, 1),
                                    (POINTER(p.STATSTG), byref(stat)),
                                    (POINTER(p.ULONG), byref(fetched))))
                if fetched.value == 0:
                    return found
                name = p.wide_to_str(stat.pwcsName)
                p.CoTaskMemFree(stat.pwcsName)
                found.append((name, 0 if stat.type == STGTY_STORAGE else stat.cbSize))
        finally:
            p.release(elements.value)

    def read(self, stream_name):
        """The bytes of the stream `stream_name` directly below."""
        name = p.utf16(stream_name)
        stream = c_void_p()
        check(p.vtable_call(self._interface()[0], 4, p.HRESULT, (c_void_p, ctypes.addressof(name)),
                            (c_void_p, None), (p.DWORD, STGM_READ | STGM_SHARE_EXCLUSIVE),
                            (p.DWORD, 0), (POINTER(c_void_p), byref(stream))))
        chunks = []
        buffer = ctypes.create_string_buffer(65536)
        try:
            while True:
                read = p.ULONG()
                check(p.vtable_call(stream.value, 3, p.HRESULT, (c_void_p, ctypes.addressof(buffer)),
                                    (p.ULONG, len(buffer)), (POINTER(p.ULONG), byref(read))))
                if read.value == 0:
                    return b"".join(chunks)
                chunks.append(buffer.raw[:read.value])
        finally:
            p.release(stream.value)


def create(path):
    """A new compound file at `path`, replacing any file there once committed."""
    pointer = c_void_p()
    check(p.StgCreateDocfile(p.utf16(str(path)), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                             0, byref(pointer)))
    return Storage(pointer.value)


def open(path, write=True):
    """The compound file at `path`, for reading and writing or for reading only."""
    pointer = c_void_p()
    mode = (STGM_READWRITE if write else STGM_READ) | STGM_SHARE_EXCLUSIVE
    check(p.StgOpenStorage(p.utf16(str(path)), None, mode, None, 0, byref(pointer)))
    return Storage(pointer.value)
