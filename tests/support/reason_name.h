// Rejection reasons printed by name in test messages (host side only).
#pragma once

#include <ostream>

#include "checked/reject_reason.h"

// GoogleTest prints a Reason by its name.
inline void PrintTo(Reason r, std::ostream* os) { *os << reason_name(r); }
inline std::ostream& operator<<(std::ostream& os, Reason r) { return os << reason_name(r); }
