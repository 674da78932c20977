// What confining a fresh process costs: the time of the sampler's own confine_process() in a
// new child, beside a filter of a single "allow" instruction, beside seccomp's strict mode (no
// filter at all: read, write and exit only) and beside no-new-privileges alone. Each child
// times the step with the vDSO clock (no system call, so it works under the filter), writes the
// figure to its standard output (a pipe to this process) and exits; every child is a new
// process, as every request is. This process also times each child from fork to reap, which
// holds what the kernel does for the filter after the step (its release when the child is
// reaped, the freeing it defers to a worker). Rounds interleave the four forms.
//   confine_cost [--record DIR] [children per form]   (default 300)
// Its own program, not a case of inproc_bench: a child's life from fork to reap grows with the
// size of the process it is forked from. Its tables are printed, and recorded, as the cases' are.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_table.h"
#include "runner/runner.h"

namespace {

enum class Form { sampler_policy, one_instruction, strict_mode, no_filter };

double now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

bool confine(Form form) {
    if (form == Form::sampler_policy) return confine_process();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (form == Form::no_filter) return true;
    if (form == Form::strict_mode) return prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT, 0, 0, 0) == 0;
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program{1, allow};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Child {
    double confine_us;  // the step, timed in the child; negative if it failed
    double life_us;     // fork to reap, timed here
};

Child one_child(Form form) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const double forked = now_us();
    const pid_t pid = fork();
    if (pid < 0) std::exit(1);
    if (pid == 0) {
        dup2(fds[1], 1);
        // Strict mode also turns off the time-stamp counter, which the clock reads (a read
        // then faults): its step is not timed, only its whole child.
        const bool timed = form != Form::strict_mode;
        const double start = timed ? now_us() : 0.0;
        const bool ok = confine(form);
        const double took = !ok ? -1.0 : timed ? now_us() - start : 0.0;
        (void)!write(1, &took, sizeof took);
        // Strict mode allows exit but not exit_group, which _exit makes.
        syscall(SYS_exit, 0);
        _exit(0);
    }
    close(fds[1]);
    double took = -1.0;
    if (read(fds[0], &took, sizeof took) != sizeof took) took = -1.0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {took, now_us() - forked};
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = nullptr;
    int first = 1;
    if (first + 1 < argc && std::strcmp(argv[first], "--record") == 0) {
        record = argv[first + 1];
        first += 2;
    }
    const int children = bench::count_arg(bench::Args(argv + first, argv + argc), 0, 300);
    bench::Report report;
    constexpr int FORMS = 4;
    const Form forms[FORMS] = {Form::sampler_policy, Form::one_instruction, Form::strict_mode, Form::no_filter};
    const char* names[FORMS] = {"the sampler's filter (confine_process)", "a one-instruction filter",
                                "strict mode, no filter", "no-new-privileges only"};
    std::vector<double> took[FORMS], life[FORMS];
    for (int i = 0; i < children; ++i)
        for (int f = 0; f < FORMS; ++f) {
            const Child c = one_child(forms[f]);
            if (c.confine_us < 0) {
                std::fprintf(stderr, "confinement failed: %s\n", names[f]);
                return 1;
            }
            took[f].push_back(c.confine_us);
            life[f].push_back(c.life_us);
        }
    const auto add = [&](const char* title, const std::vector<double>* v) {
        bench::Table& table = report.table(std::string(title) + " (µs, " + std::to_string(children) +
                                               " children per form, interleaved)",
                                           {"form", "median", "10th percentile", "90th percentile", "max"});
        for (int f = 0; f < FORMS; ++f) {
            if (v == took && forms[f] == Form::strict_mode) {
                table.row({names[f], "not timed", "", "", ""});
                continue;
            }
            table.row({names[f], bench::fixed(at(v[f], 0.5), 1), bench::fixed(at(v[f], 0.1), 1),
                       bench::fixed(at(v[f], 0.9), 1), bench::fixed(at(v[f], 1.0), 1)});
        }
    };
    add("Confining a new process", took);
    add("The whole child, fork to reap", life);
    return bench::publish(report, record, "confine", "Confining a fresh process: the sampler's filter beside lighter forms",
                          "confine_cost", argc - first, argv + first);
}
