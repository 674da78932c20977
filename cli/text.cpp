/*
 * Formats numbers and strings for output and reads times typed by people. The formatting functions
 * stand alone; json_string steps through its input by the lengths utf8_length reports.
 * parse_seconds takes a clock time or a plain number with an optional unit, and both branches only
 * build a decimal text. One strtod call at the end converts it, so rounding happens once, and the
 * checks for negative, too large and too small follow the same rules for both forms.
 */
#include "cli/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <algorithm>

std::string format_number(double x) {
    char buf[64];
    // The shortest form of a double has at most 24 characters, so the buffer suffices. to_chars
    // writes no terminating zero, hence the end pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF; these and
    // stray continuation bytes get 0.
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    // After E0 a second byte below A0 is an overlong form; after ED one above 9F is a surrogate,
    // U+D800 to U+DFFF.
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return 0;
    // After F0 a second byte below 90 is overlong; after F4 one above 8F lies beyond U+10FFFF.
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return 0;
    return n;
}
}  // namespace

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        const size_t n = utf8_length(s, i);
        // Just one byte is consumed, so a quote after a cut-off sequence is still seen and
        // escaped: E2 82 and a quote give two replacements, then the escaped quote.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (n > 1) {
            out.append(s, i, n);
            i += n;
        } else {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
    }
    return out + "\"";
}

std::string format_for_people(double x) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.6g", x == 0 ? 0.0 : x);  // %g drops the trailing zeros; no "-0"
    return buf;
}

std::string count_of(uint64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string plays_text(uint32_t loop_limit) {
    if (loop_limit == 0) return "loops for ever";
    if (loop_limit == 1) return "plays once";
    return "plays " + std::to_string(loop_limit) + " times";
}

namespace {
const char* const TIME_FORMS = "(seconds such as 1.5, 1.5s, 1500ms, 01:30.5 or 00:01:30.5)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of text[from, to) as a number; false past 15 digits (far beyond any time a double
// of seconds holds exactly as a whole number).
bool whole_number(const std::string& text, size_t from, size_t to, uint64_t& value) {
    if (to - from > 15) return false;
    value = 0;
    for (size_t i = from; i < to; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return true;
}
}  // namespace

std::optional<double> parse_seconds(const std::string& text, std::string* why) {
    const auto refuse = [&](const char* reason) -> std::optional<double> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    const auto digit = [&](size_t i) { return i < text.size() && is_digit(text[i]); };
    // The white space strtod skips in the C locale.
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return refuse(TIME_FORMS);
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    const size_t body = i;
    // Set by a digit 1 to 9 outside the exponent. It tells a written zero from a value that strtod
    // rounds to 0, and lets -0 through the negative check.
    bool nonzero = false;
    // The decimal handed to strtod: the text's own digits, with the unit or clock applied exactly.
    std::string decimal;

    if (text.find(':', body) != std::string::npos) {
        // [HH:]MM:SS[.fraction]: whole fields of digits, the last with an optional fraction.
        std::vector<std::pair<size_t, size_t>> fields;
        size_t from = body;
        for (;;) {
            size_t to = from;
            while (digit(to)) ++to;
            // An empty field, as in 1::30 or a trailing colon, ends here.
            if (to == from) return refuse(TIME_FORMS);
            fields.emplace_back(from, to);
            if (to < text.size() && text[to] == ':') {
                from = to + 1;
                continue;
            }
            i = to;
            break;
        }
        // This must come before the fields are stored, as value has room for three.
        if (fields.size() > 3) return refuse(TIME_FORMS);
        size_t fraction = i;
        if (i < text.size() && text[i] == '.')
            for (++i; digit(i); ++i) {}
        // A colon after the fraction, as in 1.5:30, is left over and refused here, so from now on
        // there are at least two fields.
        if (i != text.size()) return refuse(TIME_FORMS);
        uint64_t value[3] = {0, 0, 0};
        for (size_t k = 0; k < fields.size(); ++k)
            if (!whole_number(text, fields[k].first, fields[k].second, value[k]))
                return refuse("(too large: a clock field of more than 15 digits)");
        const size_t n = fields.size();
        // The leading field has no upper limit: 90:00 is 5400 seconds.
        if (value[n - 1] >= 60 || (n == 3 && value[1] >= 60))
            return refuse("(in a clock time the seconds, and the minutes after hours, are below 60)");
        // Fifteen digits times 3600 stay below 3.6e18, within 64 bits.
        const uint64_t whole = n == 3 ? value[0] * 3600 + value[1] * 60 + value[2] : value[0] * 60 + value[1];
        for (size_t k = body; k < text.size(); ++k) nonzero |= text[k] >= '1' && text[k] <= '9';
        // The fraction is joined as text, not added as a double: 01:30.5 gives 90 and .5, so 90.5.
        // A bare point at the end is dropped.
        decimal = std::to_string(whole) + (fraction < text.size() ? text.substr(fraction) : std::string());
        if (decimal.back() == '.') decimal.pop_back();
    } else {
        size_t digits = 0;
        for (; digit(i); ++i, ++digits) nonzero |= text[i] != '0';
        if (i < text.size() && text[i] == '.')
            for (++i; digit(i); ++i, ++digits) nonzero |= text[i] != '0';
        if (digits == 0) return refuse(TIME_FORMS);
        decimal = text.substr(body, i - body);
        long long exponent = 0;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            size_t e = i + 1;
            const bool down = e < text.size() && text[e] == '-';
            if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
            if (!digit(e)) return refuse(TIME_FORMS);
            // Past a million the value is 0 or beyond the largest double either way.
            for (; digit(e); ++e) exponent = std::min<long long>(exponent * 10 + (text[e] - '0'), 1000000);
            if (down) exponent = -exponent;
            i = e;
        }
        const std::string unit = text.substr(i);
        // The unit only shifts the exponent: 1500ms becomes 1500e-3, and 1.5e2ms becomes 1.5e-1.
        if (unit == "ms") exponent -= 3;
        else if (!unit.empty() && unit != "s") return refuse(TIME_FORMS);
        decimal += "e" + std::to_string(exponent);
    }
    if (negative && nonzero) return refuse("(negative: times count from the start of the animation, 0)");
    // The grammar above is a subset of strtod's, so it reads the whole decimal.
    const double value = std::strtod(decimal.c_str(), nullptr);
    if (!std::isfinite(value)) return refuse("(too large: beyond the largest double, about 1.8e308)");
    // 1e-400 underflows to 0 in strtod although a digit was non-zero, so it is refused, while 0e5
    // passes.
    if (value == 0 && nonzero) return refuse("(too small: a number that close to 0 would be read as 0)");
    return value;  // never -0: the sign of a zero is dropped with the text's
}
