// Numbers and strings as people and JSON readers see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The shortest decimal that reads back as exactly this double ("0.1", "0.30000000000000004").
std::string format_number(double x);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& s);

// A number for people: at most 6 significant digits, trailing zeros dropped ("2" for
// 1.9999999999999991, "0.1", "1.5e+06"). Exact values are format_number's.
std::string format_for_people(double x);
// "1 frame", "2 frames": the count and the noun, plural with an s unless the count is 1.
std::string count_of(uint64_t n, const std::string& noun);
// How often an animation with this loop limit plays: "plays once", "plays 3 times", "loops for ever" (0).
std::string plays_text(uint32_t loop_limit);

// A time as people write it, in seconds from the start of the animation: a decimal number
// with optional fraction and exponent ("2", "0.35", ".5", "1.5e2"), optionally followed by a
// unit "s" or "ms" ("1.5s", "1500ms"), or a clock time MM:SS or HH:MM:SS with an optional
// fraction of a second ("01:30.5", "00:01:30.5"; seconds and, with hours, minutes below 60).
// White space may come first, and a + sign. The value is the double nearest the exact decimal
// the text writes (a unit or clock is applied before rounding, so "1500ms" is exactly 1.5).
// Nothing for anything else: a negative time (−0 reads as 0), hexadecimal, inf, nan, other
// characters, a number beyond the largest double, or a non-zero one so small it would read as
// 0; `why` then receives the reason in parentheses, for a message after "'TEXT' is not a time in seconds".
std::optional<double> parse_seconds(const std::string& text, std::string* why = nullptr);
