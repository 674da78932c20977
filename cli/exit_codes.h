// Exit statuses of the companion (the BSD sysexits values people and scripts know) and the
// failure that carries one up to main together with a message for people.
#pragma once

#include <stdexcept>
#include <string>

namespace ex {
constexpr int OK = 0;
constexpr int USAGE = 64;        // bad command line
constexpr int DATAERR = 65;      // the file (or list) is not acceptable input
constexpr int NOINPUT = 66;      // an input file is missing or unreadable
constexpr int UNAVAILABLE = 69;  // the sampler or its engine cannot be found or started
constexpr int SOFTWARE = 70;     // the sampler or its engine failed: aborted, timed out, killed, bad response
constexpr int CANTCREAT = 73;    // an output file or folder cannot be created
constexpr int IOERR = 74;        // an output file cannot be written
}  // namespace ex

// A failure of one operation: the exit status it maps to, a short kind for summaries
// ("rejected", "timed out", ...), the message shown to people and, for a refused file, the
// engine's name of the reason ("chunk_crc").
struct Failure : std::runtime_error {
    int status;
    std::string kind;
    std::string reason;
    Failure(int status_, std::string kind_, const std::string& message)
        : std::runtime_error(message), status(status_), kind(std::move(kind_)) {}
};
