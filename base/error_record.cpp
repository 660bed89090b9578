#include "error_record.h"

#include <string>

namespace quorvel {

HRESULT raise_error(const char* text, const IID* iid, HRESULT result) noexcept {
    ICreateErrorInfo* builder = nullptr;
    if (FAILED(CreateErrorInfo(&builder))) return result;
    std::u16string description;
    // Without memory for the text the record goes without a description.
    (void)qv::guarded([&] { description = qv::to_wide(text, CP_THREAD_ACP); });
    builder->SetDescription(description.empty() ? nullptr : description.data());
    if (iid) builder->SetGUID(*iid);
    IErrorInfo* record = nullptr;
    if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&record)))) {
        SetErrorInfo(0, record);
        record->Release();
    }
    builder->Release();
    return result;
}

}  // namespace quorvel
