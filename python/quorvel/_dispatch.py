"""Late-bound objects: attributes and calls through IDispatch."""

import ctypes
from ctypes import POINTER, byref, c_void_p

from . import _platform as p
from . import _variant as v
from ._errors import COMError, DISP_E_EXCEPTION, check, error_record_text, signed

DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF = 1, 2, 4, 8
DISPID_PROPERTYPUT, DISPID_NEWENUM = -3, -4
DISP_E_UNKNOWNNAME = -2147352570
PARAMFLAG_FOUT, PARAMFLAG_FRETVAL, PARAMFLAG_FOPT = 2, 8, 0x10
VT_PTR = 26
MEMBERID_NIL = -1


class _Member:
    """What the type information says of one member: how many arguments it
    must be given, and which of them are BSTRs passed by reference."""

    def __init__(self):
        self.kinds = set()
        self.required = 0
        self.bstr_by_reference = set()


class _Type:
    """One interface's names and members, read once and shared by its objects."""

    def __init__(self, info):
        self.iid, _, _ = _attributes(info)
        self.name = _documentation_name(info)
        self.ids = {}  # case-folded name -> DISPID, from GetIDsOfNames
        self.members = {}  # DISPID -> _Member
        self._read_interface(info)

    def _read_interface(self, info):
        """Reads the members of `info` and of the interfaces it derives from."""
        iid, functions, bases = _attributes(info)
        if iid in (p.IID_IUnknown, p.IID_IDispatch):
            return
        for index in range(functions):
            self._read_function(info, index)
        if bases:
            reference = p.DWORD()
            base = c_void_p()
            if p.vtable_call(info, 8, p.HRESULT, (ctypes.c_uint, 0),
                             (POINTER(p.DWORD), byref(reference))) >= 0 and \
                    p.vtable_call(info, 14, p.HRESULT, (p.DWORD, reference.value),
                                  (POINTER(c_void_p), byref(base))) >= 0:
                try:
                    self._read_interface(base.value)
                finally:
                    p.release(base.value)

    def _read_function(self, info, index):
        description = POINTER(p.FUNCDESC)()
        if p.vtable_call(info, 5, p.HRESULT, (ctypes.c_uint, index),
                         (POINTER(POINTER(p.FUNCDESC)), byref(description))) < 0:
            return
        try:
            function = description.contents
            member = self.members.setdefault(function.memid, _Member())
            member.kinds.add(function.invkind)
            inputs = 0
            for position in range(function.cParams):
                parameter = function.lprgelemdescParam[position]
                if parameter.wParamFlags & PARAMFLAG_FRETVAL:
                    continue
                if parameter.tdesc.vt == VT_PTR and parameter.tdesc.inner and \
                        p.TYPEDESC.from_address(parameter.tdesc.inner).vt == v.VT_BSTR:
                    member.bstr_by_reference.add(position)
                if not parameter.wParamFlags & PARAMFLAG_FOPT:
                    inputs += 1
            if function.invkind == DISPATCH_PROPERTYGET:
                member.required = inputs
        finally:
            p.vtable_call(info, 20, None, (POINTER(p.FUNCDESC), description))


def _attributes(info):
    """The interface id, the number of functions and of base interfaces of `info`."""
    attributes = POINTER(p.TYPEATTR)()
    check(p.vtable_call(info, 3, p.HRESULT, (POINTER(POINTER(p.TYPEATTR)), byref(attributes))))
    try:
        a = attributes.contents
        return p.GUID.from_buffer_copy(a.guid), a.cFuncs, a.cImplTypes
    finally:
        p.vtable_call(info, 19, None, (POINTER(p.TYPEATTR), attributes))


def _documentation_name(info):
    name = p.BSTR()
    if p.vtable_call(info, 12, p.HRESULT, (p.DISPID, MEMBERID_NIL), (POINTER(p.BSTR), byref(name)),
                     (c_void_p, None), (c_void_p, None), (c_void_p, None)) < 0:
        return "?"
    try:
        return p.bstr_to_str(name.value)
    finally:
        p.SysFreeString(name)


_types = {}  # interface id -> _Type


def _type_of(dispatch):
    info = c_void_p()
    check(p.vtable_call(dispatch, 4, p.HRESULT, (ctypes.c_uint, 0), (p.DWORD, 0),
                        (POINTER(c_void_p), byref(info))))
    try:
        iid, _, _ = _attributes(info.value)
        if iid not in _types:
            _types[iid] = _Type(info.value)
        return _types[iid]
    finally:
        p.release(info.value)


def wrap(pointer):
    """A Python object for the interface at `pointer` (its own reference is taken)."""
    dispatch = p.query_interface(pointer, p.IID_IDispatch)
    if dispatch:
        return Dispatch._adopt(dispatch)
    return Unknown(pointer)


class Unknown:
    """An object that answers no IDispatch: it can only be passed on."""

    def __init__(self, pointer):
        p.add_ref(pointer)
        self._pointer = pointer

    def _interface(self):
        return self._pointer, False

    def __del__(self):
        if getattr(self, "_pointer", None):
            p.release(self._pointer)
            self._pointer = None


class Dispatch:
    """A component, late bound: attributes are its properties, and its methods
    are called with positional arguments."""

    def __init__(self, name):
        clsid = p.GUID()
        if name.startswith("{"):
            check(p.CLSIDFromString(p.utf16(name), byref(clsid)))
        else:
            check(p.CLSIDFromProgID(p.utf16(name), byref(clsid)))
        unknown = c_void_p()
        check(p.CoCreateInstance(byref(clsid), None, p.CLSCTX_INPROC_SERVER, byref(p.IID_IUnknown),
                                 byref(unknown)))
        try:
            dispatch = p.query_interface(unknown.value, p.IID_IDispatch)
            if not dispatch:
                raise COMError(-2147467262)  # E_NOINTERFACE
        finally:
            p.release(unknown.value)
        self._take(dispatch)

    @classmethod
    def _adopt(cls, dispatch):
        self = cls.__new__(cls)
        self._take(dispatch)
        return self

    def _take(self, dispatch):
        object.__setattr__(self, "_pointer", dispatch)
        object.__setattr__(self, "_type", _type_of(dispatch))

    def _interface(self):
        return self._pointer, True

    def __del__(self):
        pointer = self.__dict__.get("_pointer")
        if pointer:
            p.release(pointer)
            self.__dict__["_pointer"] = None

    def __repr__(self):
        return "<quorvel.Dispatch %s>" % self._type.name

    def _id(self, name):
        key = name.lower()
        ids = self._type.ids
        if key not in ids:
            buffer = p.utf16(name)
            names = (c_void_p * 1)(ctypes.addressof(buffer))
            dispid = p.DISPID()
            hr = p.vtable_call(self._pointer, 5, p.HRESULT, (POINTER(p.GUID), byref(p.IID_NULL)),
                               (POINTER(c_void_p), names), (ctypes.c_uint, 1), (p.DWORD, 0),
                               (POINTER(p.DISPID), byref(dispid)))
            if hr == DISP_E_UNKNOWNNAME:
                raise AttributeError("%s has no member %s" % (self._type.name, name))
            check(hr)
            ids[key] = dispid.value
        return ids[key]

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        dispid = self._id(name)
        member = self._type.members.get(dispid, _Member())
        if DISPATCH_PROPERTYGET in member.kinds:
            if member.required:
                return _Indexed(self, dispid)
            return self._invoke(dispid, DISPATCH_PROPERTYGET, ())
        return _Method(self, dispid)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            return object.__setattr__(self, name, value)
        dispid = self._id(name)
        self._invoke(dispid, DISPATCH_PROPERTYPUT, (value,))

    def __iter__(self):
        enumerator = self._invoke(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, (),
                                  raw=True)
        each = p.query_interface(enumerator, p.IID_IEnumVARIANT)
        p.release(enumerator)
        if not each:
            raise TypeError("%s gives no IEnumVARIANT" % self._type.name)
        try:
            while True:
                element = p.VARIANT()
                fetched = p.ULONG()
                hr = p.vtable_call(each, 3, p.HRESULT, (p.ULONG, 1), (POINTER(p.VARIANT), byref(element)),
                                   (POINTER(p.ULONG), byref(fetched)))
                check(hr)
                if fetched.value == 0:
                    return
                try:
                    value = v.take(element, wrap)
                finally:
                    p.VariantClear(byref(element))
                yield value
        finally:
            p.release(each)

    def _invoke(self, dispid, kind, args, raw=False):
        member = self._type.members.get(dispid, _Member())
        count = len(args)
        arguments = (p.VARIANT * max(count, 1))()
        by_reference = []  # BSTRs passed by reference, freed after the call
        try:
            for position, value in enumerate(args):
                slot = arguments[count - 1 - position]  # last first
                if position in member.bstr_by_reference and isinstance(value, str):
                    holder = p.BSTR(p.make_bstr(value))
                    by_reference.append(holder)
                    slot.vt, slot.byref = v.VT_BSTR | v.VT_BYREF, ctypes.addressof(holder)
                else:
                    v.put(slot, value)
            named = (p.DISPID * 1)(DISPID_PROPERTYPUT)
            params = p.DISPPARAMS(arguments if count else None,
                                  named if kind == DISPATCH_PROPERTYPUT else None, count,
                                  1 if kind == DISPATCH_PROPERTYPUT else 0)
            result = p.VARIANT()
            exception = p.EXCEPINFO()
            bad_argument = ctypes.c_uint()
            hr = p.vtable_call(self._pointer, 6, p.HRESULT, (p.DISPID, dispid),
                               (POINTER(p.GUID), byref(p.IID_NULL)), (p.DWORD, 0), (p.WORD, kind),
                               (POINTER(p.DISPPARAMS), byref(params)),
                               (POINTER(p.VARIANT), byref(result)),
                               (POINTER(p.EXCEPINFO), byref(exception)),
                               (POINTER(ctypes.c_uint), byref(bad_argument)))
            if hr == signed(DISP_E_EXCEPTION):
                raise _exception_error(exception)
            if hr < 0:
                raise COMError(hr, error_record_text(self._pointer, self._type.iid))
            try:
                if raw:
                    p.add_ref(result.punkVal)
                    return result.punkVal
                return v.take(result, wrap)
            finally:
                p.VariantClear(byref(result))
        finally:
            for position in range(count):
                if arguments[position].vt & v.VT_BYREF == 0:
                    p.VariantClear(byref(arguments[position]))
            for holder in by_reference:
                p.SysFreeString(holder)


def _exception_error(exception):
    description = p.bstr_to_str(exception.bstrDescription) if exception.bstrDescription else None
    for bstr in (exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile):
        if bstr:
            p.SysFreeString(bstr)
    return COMError(exception.scode or (0x80040200 + exception.wCode), description)


class _Method:
    def __init__(self, owner, dispid):
        self._owner, self._dispid = owner, dispid

    def __call__(self, *args):
        return self._owner._invoke(self._dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args)


class _Indexed:
    """A property with arguments: obj.Value[3], obj.Value[3] = x, obj.Value(3)."""

    def __init__(self, owner, dispid):
        self._owner, self._dispid = owner, dispid

    @staticmethod
    def _arguments(key):
        return key if isinstance(key, tuple) else (key,)

    def __getitem__(self, key):
        return self._owner._invoke(self._dispid, DISPATCH_PROPERTYGET, self._arguments(key))

    def __setitem__(self, key, value):
        self._owner._invoke(self._dispid, DISPATCH_PROPERTYPUT, self._arguments(key) + (value,))

    def __call__(self, *args):
        return self._owner._invoke(self._dispid, DISPATCH_PROPERTYGET, args)
