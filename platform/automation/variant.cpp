/*
 * Implements the basic VARIANT lifecycle calls: initializing, clearing, copying, and copying
 * through a reference. Each call checks vt against the variant_types table before touching the
 * value. Arrays, BSTRs and interfaces held directly are owned, so they are destroyed, deep-copied
 * or AddRef'd; anything held by reference is only borrowed.
 */
#include <cstring>

#include "automation/variant_types.h"
#include "quorvel/platform/dispatch.h"
#include "quorvel/platform/safearray.h"

void VariantInit(VARIANTARG* pvarg) noexcept {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    // Zeroes the whole 8-byte value, not just one member.
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) noexcept {
    if (!pvarg) return E_INVALIDARG;
    if (!qv::automation::is_valid_variant_type(pvarg->vt)) return DISP_E_BADVARTYPE;
    if (pvarg->vt & VT_ARRAY) {
        // A by-reference array is borrowed, so only a directly held one is destroyed.
        if (!(pvarg->vt & VT_BYREF) && pvarg->parray) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) return hr;
        }
    } else {
        switch (qv::automation::type_facts(pvarg->vt).holds) {
            case qv::automation::Holds::kBstr:
                SysFreeString(pvarg->bstrVal);
                break;
            case qv::automation::Holds::kInterface:
                if (pvarg->punkVal) pvarg->punkVal->Release();
                break;
            case qv::automation::Holds::kVariant:  // a VARIANT holds another only by reference
            case qv::automation::Holds::kNothing:
                break;
        }
    }
    // Resets only after the contents are freed; an invalid type returns earlier with nothing
    // changed.
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) noexcept {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Copying onto itself would clear the source before it is read.
    if (pvargDest == pvargSrc) return S_OK;
    if (!qv::automation::is_valid_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // The copy is finished before the destination is cleared, so a failed allocation leaves the
    // destination as it was.
    VARIANT copy = *pvargSrc;
    if ((copy.vt & VT_ARRAY) && !(copy.vt & VT_BYREF)) {
        copy.parray = nullptr;
        if (pvargSrc->parray) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
        copy.punkVal->AddRef();
    }
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) noexcept {
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
    if (!pvargSrc->byref) return E_INVALIDARG;
    const VARTYPE target = pvargSrc->vt & ~VT_BYREF;
    if (target == VT_VARIANT) {
        // One level only: a reference to a reference is malformed.
        if (pvargSrc->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopy(&copy, pvargSrc->pvarVal);
        if (FAILED(hr)) return hr;
        VariantClear(pvarDest);
        *pvarDest = copy;
        return S_OK;
    }
    // Read the value pointed at into a direct variant of the same type, then copy
    // that, so ownership rules stay those of VariantCopy.
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = target;
    if (target & VT_ARRAY) {
        // The array is borrowed through the reference; VariantCopy below makes the owned copy, so
        // direct is never cleared.
        direct.parray = *pvargSrc->pparray;
    } else {
        const std::size_t size = qv::automation::variant_value_size(target);
        if (size == 0) return DISP_E_BADVARTYPE;
        // Copies only the value's bytes into the start of the union, where every member begins.
        std::memcpy(&direct.llVal, pvargSrc->byref, size);
    }
    return VariantCopy(pvarDest, &direct);
}
