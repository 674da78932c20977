/*
 * Keeps one process-wide verbosity level and writes whole message lines to standard error. The
 * terminal lock is taken before the bar is cleared, because clearing relies on it.
 */
#include "cli/messages.h"

#include <atomic>
#include <cstdio>

#include "cli/progress.h"

namespace {
std::atomic<Verbosity> level{Verbosity::Normal};
}  // namespace

void set_verbosity(Verbosity v) { level = v; }
bool quiet() { return level == Verbosity::Quiet; }
bool verbose() { return level == Verbosity::Verbose; }

void say(const std::string& line) {
    const auto lock = lock_terminal_line();
    clear_progress_line();
    fprintf(stderr, "apng-sample: %s\n", line.c_str());
    fflush(stderr);
}

void note_run(const std::string& what) {
    if (verbose()) say(what);
}
