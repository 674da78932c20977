// Numbers and strings as people and JSON readers see them.
#pragma once

#include <string>

// The shortest decimal that reads back as exactly this double ("0.1", "0.30000000000000004").
std::string format_number(double x);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& s);
