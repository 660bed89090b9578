// What the four variable classes share: names, unit type, kind, status, the
// sinks and the notification walk, copying, error-information support and the
// delegating IDispatch. A class adds its value and `copy_value_into`.
#pragma once

#include <string>

#include "dispatch.h"
#include "narrow_text.h"
#include "object.h"
#include "sink_list.h"

namespace quorvel {

// The mark of a numeric value that has not been set.
inline constexpr double kUnsetValue = QUORVEL_UNSET_VALUE;

// What a class may do differently from the others; a class specialises this
// to change it.
template <class Derived>
struct VariableTraits {
    static constexpr const char* null_tag_name = nullptr;  // stored for a null tag name
    static constexpr bool errors_on_base_interface =
        false;  // error info also for IBoundDataVariable
};

// The QueryInterface table: the main interface (also as IBoundDataVariable),
// ISupportErrorInfo, and IDispatch as a separate pointer.
template <class Derived, class Main, tagVariableType Kind>
class BoundVariable
    : public ApartmentObject<Derived, Main, ISupportErrorInfo, DelegatingDispatch<Derived, Main>> {
  public:
    HRESULT STDMETHODCALLTYPE get_TaggedName(BSTR* pVal) noexcept override {
        return text_out(m_strTaggedName, pVal);
    }
    HRESULT STDMETHODCALLTYPE put_TaggedName(BSTR value) noexcept override {
        if (!value && VariableTraits<Derived>::null_tag_name) {
            m_strTaggedName = VariableTraits<Derived>::null_tag_name;
            return S_OK;
        }
        return assign_narrow(m_strTaggedName, value);
    }
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* pVal) noexcept override {
        return text_out(m_strDisplayName, pVal);
    }
    HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR value) noexcept override {
        return assign_narrow(m_strDisplayName, value);
    }
    HRESULT STDMETHODCALLTYPE get_UnitType(tagUnitConversionType* pUnitType) noexcept override {
        return value_out(m_eUnitType, pUnitType);
    }
    HRESULT STDMETHODCALLTYPE put_UnitType(tagUnitConversionType value) noexcept override {
        m_eUnitType = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    SetNotificationInterface(IBoundDataNotification* pINotify) noexcept override {
        return m_vecSinks.add(pINotify);
    }
    HRESULT STDMETHODCALLTYPE
    RemoveNotificationInterface(IBoundDataNotification* pINotify) noexcept override {
        return m_vecSinks.remove(pINotify);
    }
    HRESULT STDMETHODCALLTYPE get_VariableType(tagVariableType* pVarType) noexcept override {
        return value_out(m_eVariableType, pVarType);
    }
    HRESULT STDMETHODCALLTYPE put_VariableType(tagVariableType value) noexcept override {
        m_eVariableType = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VariableStatus(tagVariableStatus* pVal) noexcept override {
        return value_out(m_eStatus, pVal);
    }
    HRESULT STDMETHODCALLTYPE put_VariableStatus(tagVariableStatus value) noexcept override {
        m_eStatus = value;
        return S_OK;
    }

    // A new variable of the same class standing alone, with the fields its
    // class copies; no sinks, and (unless the class says so) status eSpecified.
    HRESULT STDMETHODCALLTYPE Copy(IBoundDataVariable** pICopy) noexcept override {
        if (!pICopy) return E_POINTER;
        *pICopy = nullptr;
        qv::com_ptr<Main> fresh;
        RETURN_IF_FAILED(qv::create_instance<Derived>(nullptr, qv::iid_of<Main>, fresh.put_void()));
        auto& copy = static_cast<Derived&>(*fresh);
        RETURN_IF_FAILED(qv::guarded([&] {
            copy.m_eUnitType = m_eUnitType;
            copy.m_eVariableType = m_eVariableType;
            copy.m_strDisplayName = m_strDisplayName;
            copy.m_strTaggedName = m_strTaggedName;
            static_cast<const Derived*>(this)->copy_value_into(copy);
        }));
        *pICopy = fresh.detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
        const bool answered = IsEqualIID(riid, qv::iid_of<Main>) ||
                              (VariableTraits<Derived>::errors_on_base_interface &&
                               IsEqualIID(riid, IID_IBoundDataVariable));
        return answered ? S_OK : S_FALSE;
    }

  protected:
    // Tells every sink, in registration order, that the value was written.
    // A sink's answer stops neither the write nor the other sinks.
    void notify_changing() {
        m_vecSinks.walk([this](IBoundDataNotification* sink) {
            (void)sink->NotifyVariableChanging(static_cast<Main*>(this));
        });
    }

    template <class T>
    static HRESULT value_out(T value, T* out) noexcept {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }

    static HRESULT text_out(const std::string& text, BSTR* out) noexcept {
        if (!out) return E_POINTER;
        *out = bstr_from(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    std::string m_strTaggedName;
    std::string m_strDisplayName;
    tagUnitConversionType m_eUnitType = eUnitNullUnit;
    tagVariableType m_eVariableType = Kind;
    tagVariableStatus m_eStatus = eSpecified;
    SinkList m_vecSinks;  // the sinks a host attached, in registration order
};

}  // namespace quorvel
