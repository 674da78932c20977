// The sampler stopped, frozen or traced while it waits on a slow peer. The kernel interrupts
// a waiting call for each of these and resumes it afterwards, in forms of its own (the same
// call again, or restart_syscall for poll); every form must pass the confinement, and the
// caller must get the whole response with status 0, as if nothing had happened.
//
// Each case holds the sampler at one wait, checked in /proc/PID/syscall before anything is
// done to it: in read or poll on a half-written input (before the filter goes in), or in write
// or poll on an output pipe that nobody drains (after it). Standard input and output are
// blocking or non-blocking pipes; non-blocking ones make the runner wait in poll.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/apng_writer.h"
#include "tests/support/process.h"

namespace {

const std::string SAMPLER = SAMPLER_PATH;

enum class WaitOn { SlowInput, FullOutput };

// What is done to the waiting process; false with `why` set when this machine cannot do it.
struct Disturbance {
    const char* what;
    bool traced;    // run the sampler under `strace -f`
    bool optional;  // a machine may lack it (a cgroup freezer needs root)
    std::function<bool(pid_t, std::string& why)> apply;
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    f.flush();
    return static_cast<bool>(f);
}

// The call the process is blocked in, from /proc: -1 while it runs or once it has ended.
long blocked_call(pid_t pid) {
    const std::string s = read_text("/proc/" + std::to_string(pid) + "/syscall");
    if (s.empty() || s[0] < '0' || s[0] > '9') return -1;
    return std::stol(s);
}

// Waits until the process has sat in `call` for a while, so that it is really waiting there.
bool wait_blocked_in(pid_t pid, long call) {
    int seen = 0;
    for (int i = 0; i < 5000 && seen < 5; ++i) {
        seen = blocked_call(pid) == call ? seen + 1 : 0;
        pause_ms(1);
    }
    return seen == 5;
}

char process_state(pid_t pid) {
    const std::string s = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

// The traced sampler: the child of strace's that runs the sampler's executable (strace starts
// short-lived children of its own first, to learn what the kernel's ptrace can do).
pid_t traced_sampler(pid_t strace) {
    char real[4096];
    const ssize_t n = readlink(SAMPLER.c_str(), real, sizeof real);  // in case SAMPLER is a link
    const std::string sampler = n > 0 ? std::string(real, static_cast<size_t>(n)) : SAMPLER;
    for (int i = 0; i < 5000; ++i) {
        std::istringstream ids(read_text("/proc/" + std::to_string(strace) + "/task/" +
                                         std::to_string(strace) + "/children"));
        for (long id; ids >> id;) {
            const std::string exe = "/proc/" + std::to_string(id) + "/exe";
            const ssize_t m = readlink(exe.c_str(), real, sizeof real);
            if (m > 0 && (std::string(real, static_cast<size_t>(m)) == sampler ||
                          std::string(real, static_cast<size_t>(m)) == SAMPLER))
                return static_cast<pid_t>(id);
        }
        pause_ms(1);
    }
    return -1;
}

// Stopped: 'T', or 't' when a tracer holds the stop.
bool stopped(pid_t pid) { return process_state(pid) == 'T' || process_state(pid) == 't'; }

bool stop_and_continue(pid_t pid, std::string& why) {
    for (int round = 0; round < 5; ++round) {
        kill(pid, SIGSTOP);
        // Under a tracer the state passes through a running one between the signal's stop and
        // the group stop: the first sight of a stop is enough.
        bool seen = false;
        for (int i = 0; i < 2000 && !(seen = stopped(pid)); ++i) pause_ms(1);
        if (!seen) {
            kill(pid, SIGCONT);
            why = "the process did not stop";
            return false;
        }
        pause_ms(5);
        kill(pid, SIGCONT);
        pause_ms(5);
    }
    return true;
}

// Under a tracer even a signal whose default is to be ignored stops the process at delivery,
// and so interrupts the call it waits in.
bool signal_storm(pid_t pid, std::string&) {
    for (int i = 0; i < 40; ++i) {
        kill(pid, SIGWINCH);
        kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// A frozen and thawed cgroup (what `docker pause` does): cgroup v2's cgroup.freeze where a
// cgroup v2 hierarchy can be written, else cgroup v1's freezer.
bool freeze_and_thaw(pid_t pid, std::string& why) {
    struct Freezer {
        std::string root, control, frozen, thawed, state;
    };
    const Freezer freezers[] = {
        {"/sys/fs/cgroup/unified", "cgroup.freeze", "1", "0", "cgroup.events"},
        {"/sys/fs/cgroup", "cgroup.freeze", "1", "0", "cgroup.events"},
        {"/sys/fs/cgroup/freezer", "freezer.state", "FROZEN", "THAWED", "freezer.state"},
    };
    for (const Freezer& f : freezers) {
        const std::string dir = f.root + "/apng-sampler-test-" + std::to_string(getpid()) + "-" +
                                std::to_string(pid);
        if (mkdir(dir.c_str(), 0755) != 0) continue;
        struct Remove {
            std::string root, dir;
            ~Remove() {
                // Back to the root group first, in case the process outlives the case.
                const std::string procs = read_text(dir + "/cgroup.procs");
                std::istringstream ids(procs);
                for (std::string id; ids >> id;) write_text(root + "/cgroup.procs", id);
                rmdir(dir.c_str());
            }
        } remove{f.root, dir};
        if (access((dir + "/" + f.control).c_str(), W_OK) != 0) continue;
        if (!write_text(dir + "/cgroup.procs", std::to_string(pid))) continue;
        const bool v2 = f.state == "cgroup.events";
        auto frozen = [&] {
            const std::string s = read_text(dir + "/" + f.state);
            return v2 ? s.find("frozen 1") != std::string::npos : s.rfind("FROZEN", 0) == 0;
        };
        for (int round = 0; round < 3; ++round) {
            if (!write_text(dir + "/" + f.control, f.frozen)) break;
            for (int i = 0; i < 2000 && !frozen(); ++i) pause_ms(1);
            if (!frozen()) {
                why = "the cgroup did not freeze";
                return false;
            }
            pause_ms(10);
            write_text(dir + "/" + f.control, f.thawed);
            pause_ms(5);
        }
        return true;
    }
    why = "no writable cgroup freezer here (needs root and cgroup v2 or v1's freezer)";
    return false;
}

struct Outcome {
    ProcessResult result;
    std::string skipped;  // why the case could not be run here
};

// Runs the sampler on `input` through pipes, holds it at `wait`, disturbs it there, then lets
// the run finish and collects everything it wrote.
Outcome run_disturbed(const Bytes& input, bool nonblocking, WaitOn wait, const Disturbance& d) {
    Outcome o;
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return o;
    // The smallest pipe there is (a page), so that a response of a few pages fills it.
    fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        if (!d.traced) dup2(null, 2);  // strace's own messages; the sampler's go to its -o
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], null}) close(fd);
        if (nonblocking) {
            fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
            fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        }
        if (d.traced) {
            // A sanitizer build's leak check cannot run under a tracer; the rest of it can.
            const char* asan = getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", SAMPLER.c_str(),
                  static_cast<char*>(nullptr));
        } else {
            execl(SAMPLER.c_str(), SAMPLER.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    const pid_t target = d.traced ? traced_sampler(child) : child;

    const size_t half = wait == WaitOn::SlowInput ? input.size() / 2 : input.size();
    process_detail::write_all(in_pipe[1], input.data(), half);
    if (wait == WaitOn::FullOutput) close(in_pipe[1]);
    const long call = nonblocking ? SYS_poll : wait == WaitOn::SlowInput ? SYS_read : SYS_write;
    if (target <= 0 || !wait_blocked_in(target, call)) {
        o.skipped = "the sampler never waited in the expected call (" + std::to_string(call) +
                    "; last seen " + std::to_string(target > 0 ? blocked_call(target) : -2) + ")";
    } else if (!d.apply(target, o.skipped)) {
        if (o.skipped.empty()) o.skipped = "the disturbance failed";
    }
    if (wait == WaitOn::SlowInput) {
        process_detail::write_all(in_pipe[1], input.data() + half, input.size() - half);
        close(in_pipe[1]);
    }
    // Drained with a deadline: a case that leaves the sampler stopped fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint8_t buf[65536];
    for (;;) {
        pollfd p = {out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            ADD_FAILURE() << "no end of output after 30 s: the sampler is killed";
            if (target > 0) kill(target, SIGKILL);
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        o.result.out.insert(o.result.out.end(), buf, buf + n);
    }
    close(out_pipe[0]);
    process_detail::collect(child, o.result);
    return o;
}

// A real request whose response, 16 + 16 + 4 * 64 * 64 = 16,416 bytes, is four pipes full.
Bytes sampler_request() {
    Bytes rgba(64 * 64 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    return request(simple_apng(64, 64, rgba), 0.0);
}

TEST(InterruptedWaits, StoppedFrozenOrTracedSamplerGivesTheWholeResponse) {
    if (!platform_is_native())
        GTEST_SKIP() << "stops, tracers and cgroups act on the emulator, not on the sampler";
    NativeOnlyRuns native_only;
    const Bytes req = sampler_request();
    const ProcessResult plain = run_process(SAMPLER, req);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(plain.out.size(), 16416u);

    const bool have_strace = access("/usr/bin/strace", X_OK) == 0;
    const Disturbance disturbances[] = {
        {"stopped and continued", false, false, stop_and_continue},
        {"signalled under strace -f", true, false, signal_storm},
        {"stopped and continued under strace -f", true, false, stop_and_continue},
        {"frozen and thawed", false, true, freeze_and_thaw},
    };
    std::vector<std::string> skipped;
    for (const Disturbance& d : disturbances) {
        if (d.traced && !have_strace) {
            skipped.push_back(std::string(d.what) + ": /usr/bin/strace is not installed");
            continue;
        }
        for (const WaitOn wait : {WaitOn::SlowInput, WaitOn::FullOutput}) {
            for (const bool nonblocking : {false, true}) {
                const std::string what = std::string(d.what) + ", waiting on " +
                                         (wait == WaitOn::SlowInput ? "a slow input" : "a full output") +
                                         (nonblocking ? ", non-blocking" : ", blocking");
                const Outcome o = run_disturbed(req, nonblocking, wait, d);
                if (!o.skipped.empty()) {
                    skipped.push_back(what + ": " + o.skipped);
                    if (!d.optional) ADD_FAILURE() << what << ": not run: " << o.skipped;
                }
                EXPECT_EQ(o.result.signal, 0) << what << ": killed by signal " << o.result.signal;
                EXPECT_EQ(o.result.status, 0) << what;
                EXPECT_TRUE(o.result.out == plain.out) << what << ": " << o.result.out.size() << " bytes";
            }
        }
    }
    for (const std::string& s : skipped) std::cout << "[ not run  ] " << s << "\n";
}

// The probe module's timed waits, each stopped and continued while it waits: poll (resumed
// through restart_syscall) and ppoll (resumed as itself) both pass the filter, and the waits
// end as timed out, not interrupted.
TEST(InterruptedWaits, EachAllowedWaitResumesUnderTheFilter) {
    if (!platform_is_native()) GTEST_SKIP() << "stops act on the emulator, not on the probe";
    NativeOnlyRuns native_only;
    const std::string in_path = process_detail::temp_path(), out_path = process_detail::temp_path();
    {
        const int fd = open(in_path.c_str(), O_WRONLY | O_TRUNC);
        process_detail::write_all(fd, reinterpret_cast<const uint8_t*>("P"), 1);
        close(fd);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_TRUNC), 1);
        execl(PROBE_PATH, PROBE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    for (const long call : {long{SYS_poll}, long{SYS_ppoll}}) {
        std::string why;
        EXPECT_TRUE(wait_blocked_in(pid, call)) << "never waited in call " << call;
        EXPECT_TRUE(stop_and_continue(pid, why)) << why;
    }
    ProcessResult r;
    process_detail::collect(pid, r);
    const Bytes out = process_detail::read_file(out_path);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out, Bytes(16, 0)) << "both waits time out with 0";
}

}  // namespace
