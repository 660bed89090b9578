/*
 * Adds and removes notification sinks by pointer identity, matching entries with the holding
 * predicate. A null sink gives E_POINTER, and adding a pointer already held or removing one not
 * held changes nothing and still gives S_OK.
 */
#include "sink_list.h"

#include <algorithm>

namespace quorvel {
namespace {

auto holding(IBoundDataNotification* sink) {
    return [sink](const qv::com_ptr<IBoundDataNotification>& held) { return held.get() == sink; };
}

}  // namespace

HRESULT SinkList::add(IBoundDataNotification* sink) noexcept {
    if (!sink) return E_POINTER;
    // Because a pointer is held at most once, a single remove always takes it out.
    if (std::any_of(sinks_.begin(), sinks_.end(), holding(sink))) return S_OK;
    return qv::guarded([&] { sinks_.emplace_back(sink); });
}

HRESULT SinkList::remove(IBoundDataNotification* sink) noexcept {
    if (!sink) return E_POINTER;
    const auto it = std::find_if(sinks_.begin(), sinks_.end(), holding(sink));
    if (it == sinks_.end()) return S_OK;
    // Released once out of the list: the sink's Release may call back in.
    const qv::com_ptr<IBoundDataNotification> removed = std::move(*it);
    sinks_.erase(it);
    return S_OK;
}

}  // namespace quorvel
