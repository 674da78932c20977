#include "cli/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::string format_number(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return 0;
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return 0;
    return n;
}
}  // namespace

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        const size_t n = utf8_length(s, i);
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

std::optional<double> parse_seconds(const std::string& text, std::string* why) {
    const auto refuse = [&](const char* reason) -> std::optional<double> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    // The white space strtod skips in the C locale.
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return refuse("(a decimal number such as 0.35 or 1.5e2)");
    if (text[i] == '+' || text[i] == '-') ++i;
    size_t digits = 0;
    bool nonzero = false;
    for (; digit(i); ++i, ++digits) nonzero |= text[i] != '0';
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i, ++digits) nonzero |= text[i] != '0';
    if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (digit(e)) {
            while (digit(e)) ++e;
            i = e;
        }
    }
    if (digits == 0 || i != text.size()) return refuse("(a decimal number such as 0.35 or 1.5e2)");
    // The grammar above is a subset of strtod's, so it reads the whole text.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return refuse("(too large: beyond the largest double, about 1.8e308)");
    if (value == 0 && nonzero) return refuse("(too small: a number that close to 0 would be read as 0)");
    return value;
}
