// Process entry: one request in, at most one response out, the outcome in the exit status.
#include <signal.h>

#include "runner/runner.h"

int main() {
    // A closed standard output must end with status 2, not with death by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    return run_host();
}
