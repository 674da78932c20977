// Numbers and strings as people and JSON readers see them.
#pragma once

#include <optional>
#include <string>

// The shortest decimal that reads back as exactly this double ("0.1", "0.30000000000000004").
std::string format_number(double x);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& s);

// A time in seconds as people write it: a decimal number after optional white space, with an
// optional sign, fraction and exponent ("2", "-0.35", ".5", "1.5e2"), read to the nearest
// double. Nothing for anything else (hexadecimal, inf, nan, other characters), for a number
// beyond the largest double, and for a non-zero number so small that it would be read as 0;
// `why` then receives the reason, for a message after "'TEXT' is not a time in seconds".
std::optional<double> parse_seconds(const std::string& text, std::string* why = nullptr);
