// What confining a fresh process costs: the time of the sampler's own confine_process() in a
// new child, beside a filter of a single "allow" instruction and beside no-new-privileges
// alone. Each child times the step with the vDSO clock (no system call, so it works under the
// filter), writes the figure to its standard output (a pipe to this process) and exits; every
// child is a new process, as every request is. Rounds interleave the three forms.
//   confine_cost [children per form]   (default 300)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runner/runner.h"

namespace {

enum class Form { sampler_policy, one_instruction, no_filter };

double now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

bool confine(Form form) {
    if (form == Form::sampler_policy) return confine_process();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (form == Form::no_filter) return true;
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program{1, allow};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// One child: the microseconds its confinement took, or a negative figure if it failed.
double one_child(Form form) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid < 0) std::exit(1);
    if (pid == 0) {
        dup2(fds[1], 1);
        const double start = now_us();
        const bool ok = confine(form);
        const double took = ok ? now_us() - start : -1.0;
        (void)!write(1, &took, sizeof took);
        _exit(0);
    }
    close(fds[1]);
    double took = -1.0;
    if (read(fds[0], &took, sizeof took) != sizeof took) took = -1.0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return took;
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int children = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const Form forms[] = {Form::sampler_policy, Form::one_instruction, Form::no_filter};
    const char* names[] = {"the sampler's filter (confine_process)", "a one-instruction filter", "no-new-privileges only"};
    std::vector<double> took[3];
    for (int i = 0; i < children; ++i)
        for (int f = 0; f < 3; ++f) {
            const double t = one_child(forms[f]);
            if (t < 0) {
                std::fprintf(stderr, "confinement failed: %s\n", names[f]);
                return 1;
            }
            took[f].push_back(t);
        }
    std::printf("## Confining a new process (µs, %d children per form, interleaved)\n\n", children);
    std::printf("| form | median | 10th percentile | 90th percentile | max |\n|---|---|---|---|---|\n");
    for (int f = 0; f < 3; ++f)
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", names[f], at(took[f], 0.5), at(took[f], 0.1),
                    at(took[f], 0.9), at(took[f], 1.0));
    return 0;
}
