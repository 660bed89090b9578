#include "error_record.h"

#include <string>

namespace quorvel {

// The record is the caller's help in reading `result`, which stands however
// much of the record could be made: what its making meets is not reported.
HRESULT raise_error(const char* text, const IID* iid, HRESULT result) noexcept {
    qv::com_ptr<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.put()))) return result;
    std::u16string description;
    (void)qv::guarded([&] { description = qv::to_wide(text, CP_THREAD_ACP); });
    (void)builder->SetDescription(description.empty() ? nullptr : description.data());
    if (iid) (void)builder->SetGUID(*iid);
    if (auto record = builder.try_as<IErrorInfo>()) (void)SetErrorInfo(0, record.get());
    return result;
}

}  // namespace quorvel
