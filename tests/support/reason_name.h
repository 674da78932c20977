// Readable names of rejection reasons, for test and tool messages (host side only).
#pragma once

#include <ostream>

#include "checked/reject_reason.h"

inline const char* reason_name(Reason r) {
    switch (r) {
#define APNG_REASON_NAME(name) \
    case Reason::name:         \
        return #name;
        APNG_REJECT_REASONS(APNG_REASON_NAME)
#undef APNG_REASON_NAME
    }
    return "unknown";
}

// GoogleTest prints a Reason by its name.
inline void PrintTo(Reason r, std::ostream* os) { *os << reason_name(r); }
inline std::ostream& operator<<(std::ostream& os, Reason r) { return os << reason_name(r); }
