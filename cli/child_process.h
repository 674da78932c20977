// What the runs of the sampler and of its engine share: finding the executable, starting it
// with the request as standard input and a pipe as standard output, and waiting for it until a
// deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

double now_seconds();

// The request in an anonymous in-memory file that becomes the child's standard input, so no
// writer has to pump a pipe while the response is read: the parts one after another. -1 with
// errno on failure.
int request_file(const std::vector<std::pair<const uint8_t*, size_t>>& parts);

// Starts `path` with standard input `in`, standard output the write end of a new pipe and
// standard error /dev/null, every signal unblocked and SIGPIPE at its default. 0 and the child
// and the pipe's read end (close-on-exec) in `pid` and `out`, else the error number.
int spawn_child(const std::string& path, int in, pid_t& pid, int& out);

// Waits for the child until the deadline; false when it is still running then.
bool wait_child(pid_t pid, double deadline, int& wstatus);

// A note on a signal that ended a child: why it may have come.
const char* signal_note(int sig);

// Where a program is: the option when given, else the environment variable, else `name` beside
// this program's own executable, else `name` on PATH. `what` names it in messages ("the
// sampler"). Throws Failure(UNAVAILABLE) when none is there. `how` (when given) receives where
// it was found: the option's name, the variable's, "beside this program" or "on PATH".
std::string locate_program(const std::string& option, const char* option_name, const char* variable,
                           const char* name, const char* what, std::string* how);
