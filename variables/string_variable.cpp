#include "string_variable.h"

#include <algorithm>
#include <vector>

namespace quorvel {

void CBoundStringVariable::FinalRelease() noexcept {
    std::vector<IBoundDataNotification*> told;
    m_vecSinks.drain([&](qv::com_ptr<IBoundDataNotification> sink) {
        // A sink that registered itself again is released, not told twice.
        if (std::find(told.begin(), told.end(), sink.get()) != told.end()) return;
        // The variable goes whatever a sink answers.
        (void)sink->OnFinalRelease(static_cast<IBoundStringVariable*>(this));
        // Without memory to remember it, a sink that registers again is told again.
        (void)qv::guarded([&] { told.push_back(sink.get()); });
    });
}

HRESULT create_bound_string_variable(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return qv::create_instance<CBoundStringVariable>(outer, riid, ppv);
}

}  // namespace quorvel
