// The interface of a variable's own kind, which Store reads a record's
// payload through and Recall writes it through.
#pragma once

#include "stream_format.h"

namespace quorvel {

struct KindInterface {
    // Asks `variable` for the interface of `kind`: false when it does not
    // answer it, or when the kind has no payload.
    bool query(IBoundDataVariable* variable, std::int32_t kind) {
        switch (kind) {
            case stored::kNumeric:
                return SUCCEEDED(variable->QueryInterface(numeric.put()));
            case stored::kEnum:
                return SUCCEEDED(variable->QueryInterface(enumeration.put()));
            case stored::kVector:
                return SUCCEEDED(variable->QueryInterface(vector.put()));
            case stored::kString:
                return SUCCEEDED(variable->QueryInterface(string.put()));
            default:
                return false;
        }
    }

    qv::com_ptr<IBoundNumericVariable> numeric;
    qv::com_ptr<IBoundEnumVariable> enumeration;
    qv::com_ptr<IBoundNumericVectorVariable> vector;
    qv::com_ptr<IBoundStringVariable> string;
};

}  // namespace quorvel
