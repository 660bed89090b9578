// The notification sinks a host attached to a variable, in registration order.
#pragma once

#include <vector>

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"

namespace quorvel {

class SinkList {
  public:
    SinkList() = default;
    SinkList(const SinkList&) = delete;
    SinkList& operator=(const SinkList&) = delete;
    // Releases every sink still registered, calling none of its methods.
    ~SinkList() = default;

    // A sink already registered (the same pointer) is not added twice.
    HRESULT add(IBoundDataNotification* sink) noexcept;
    HRESULT remove(IBoundDataNotification* sink) noexcept;

    // Calls `call` on every sink in registration order, holding a reference on
    // each for the length of its call. The list may change during the walk:
    // a sink that removes itself, or an entry before it, makes no other sink
    // miss its call, and a sink added meanwhile is called later in the walk.
    template <class Call>
    void walk(Call call) {
        for (std::size_t at = 0; at < sinks_.size();) {
            const qv::com_ptr<IBoundDataNotification> sink = sinks_[at];
            call(sink.get());
            if (at < sinks_.size() && sinks_[at] == sink) ++at;
        }
    }

    // Takes every sink out, in order, handing each to `take` with its reference.
    template <class Take>
    void drain(Take take) {
        while (!sinks_.empty()) {
            qv::com_ptr<IBoundDataNotification> sink = std::move(sinks_.front());
            sinks_.erase(sinks_.begin());
            take(std::move(sink));
        }
    }

  private:
    std::vector<qv::com_ptr<IBoundDataNotification>> sinks_;
};

}  // namespace quorvel
