// The runner without confinement: for builds that run under tools which cannot work inside a
// seccomp filter (valgrind, the sanitizers' run-time), for platforms without one, and for the
// unconfined probe runner that shows the confinement tests can fail.
#include "runner/runner.h"

bool confine_process() { return true; }
