/*
 * Turns shard texts into values and back, for the command line and for the last line of a shard's
 * report. parse_shard checks all K/N text and throws; parse_shard_line passes its K/N through it
 * and turns the Failure into no result. The report line's wording stands both in shard_line and in
 * the sscanf pattern, so the two must change together.
 */
#include "cli/shard.h"

#include <cstdio>
#include <cstring>

#include "cli/exit_codes.h"

namespace {

// Decimal digits only (no sign, no spaces), at most 4294967295.
std::optional<uint64_t> parse_count(const std::string& text) {
    // At most ten digits reach stoull, so it cannot overflow; 4294967296 has ten and falls to the
    // range check.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t n = std::stoull(text);
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return n;
}

constexpr const char* PREFIX = "# shard ";

}  // namespace

Shard parse_shard(const std::string& text, const std::string& option) {
    const size_t slash = text.find('/');
    const std::optional<uint64_t> k = slash == std::string::npos ? std::nullopt : parse_count(text.substr(0, slash));
    const std::optional<uint64_t> n = slash == std::string::npos ? std::nullopt : parse_count(text.substr(slash + 1));
    const std::string what = option + ": '" + text + "' is not a shard: ";
    if (!k || !n) throw Failure(ex::USAGE, "usage", what + "expected K/N, shard K of N counting from 0 (as 0/3, 1/3, 2/3)");
    const Shard shard{k.value(), n.value()};
    // Zero is refused first: the next message computes count - 1, which would wrap.
    if (shard.count == 0) throw Failure(ex::USAGE, "usage", what + "N, the number of shards, is at least 1");
    if (shard.index >= shard.count)
        throw Failure(ex::USAGE, "usage",
                      what + "K counts from 0 and is less than N (0/" + std::to_string(shard.count) + " to " +
                          Shard{shard.count - 1, shard.count}.name() + ")");
    return shard;
}

std::string shard_line(const ShardMark& mark) {
    return PREFIX + mark.shard.name() + " of a list of " + std::to_string(mark.samples) + " samples (sha256 " +
           mark.list_hash + ")\n";
}

std::optional<ShardMark> parse_shard_line(const std::string& line) {
    if (line.rfind(PREFIX, 0) != 0) return std::nullopt;
    char shard[64] = {}, samples[32] = {}, hash[65] = {};
    // Each width leaves one byte of its buffer for the terminating zero.
    if (std::sscanf(line.c_str() + strlen(PREFIX), "%63s of a list of %31s samples (sha256 %64[0-9a-f]", shard, samples,
                    hash) != 3)
        return std::nullopt;
    ShardMark mark;
    try {
        mark.shard = parse_shard(shard, "");
    } catch (const Failure&) {
        return std::nullopt;
    }
    const std::optional<uint64_t> m = parse_count(samples);
    if (!m) return std::nullopt;
    mark.samples = *m;
    // The hash may have stopped short, and 00/3 parses as 0/3; writing the mark again exposes
    // both.
    mark.list_hash = hash;
    // Only the line exactly as shard_line writes it.
    if (mark.list_hash.size() != 64 || shard_line(mark) != line + "\n") return std::nullopt;
    return mark;
}
