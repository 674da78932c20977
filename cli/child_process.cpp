/*
 * Runs a helper program as a child process: finds its executable, puts its input in a memory file,
 * starts it and waits for it with a time limit. The descriptor from request_file can serve as
 * spawn_child's `in`, and the pid that spawn_child sets is what wait_child polls. The caller owns
 * the descriptors both hand back. Failures come back as return values, except in locate_program,
 * which throws.
 */
#include "cli/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/exit_codes.h"

extern char** environ;

namespace {

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that makes no progress counts as failure, so the loop cannot spin forever.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool executable_file(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Monotonic, so changes to the wall clock do not move a deadline. wait_child compares against this
// clock, so its deadline must be built from it.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int request_file(const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
    const int fd = memfd_create("apng-sample-request", MFD_CLOEXEC);
    if (fd < 0) return -1;
    bool written = true;
    for (const auto& [data, size] : parts) written = written && write_all(fd, data, size);
    // The child's standard input shares this descriptor's file offset, so it must be back at 0 or
    // the child would read from the end.
    if (!written || lseek(fd, 0, SEEK_SET) != 0) {
        // close may overwrite errno, and the caller needs the first failure's.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Returns 0 or an error number, not -1 with errno set; pid and out are meaningful only on 0.
int spawn_child(const std::string& path, int in, pid_t& pid, int& out) {
    int pipe_fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0 and 1 lack
    // the flag and survive the exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
    // the default SIGPIPE action whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With this write end left open, a reader of `out` would never see end of file.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return spawned;
    }
    out = pipe_fds[0];
    return 0;
}

// Checks at least once, even when the deadline has passed, then every 0.2 ms. False leaves the
// child running and unreaped, so stopping it falls to the caller.
bool wait_child(pid_t pid, double deadline, int& wstatus) {
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;
        if (now_seconds() >= deadline) return false;
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
}

const char* signal_note(int sig) {
    if (sig == SIGSYS) return " (a system call outside its confinement)";
    if (sig == SIGKILL) return " (perhaps out of memory)";
    return "";
}

// Tries the option, the environment variable, this program's own folder, then PATH. A path given
// by option or variable that cannot be run throws instead of falling through, so a mistyped path
// never silently selects another program.
std::string locate_program(const std::string& option, const char* option_name, const char* variable,
                           const char* name, const char* what, std::string* how) {
    const auto found = [&](const std::string& path, const char* where) {
        if (how != nullptr) *how = where;
        return path;
    };
    if (!option.empty()) {
        if (executable_file(option)) return found(option, option_name);
        throw Failure(ex::UNAVAILABLE, "cannot start",
                      std::string("cannot run ") + what + " " + option + " (" + option_name + "): " + strerror(errno));
    }
    if (const char* env = std::getenv(variable); env != nullptr && *env != '\0') {
        if (executable_file(env)) return found(env, variable);
        throw Failure(ex::UNAVAILABLE, "cannot start",
                      std::string("cannot run ") + what + " " + env + " (" + variable + "): " + strerror(errno));
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink adds no terminating zero, so the length comes from n.
        std::string dir(self, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        if (executable_file(dir + name)) return found(dir + name, "beside this program");
    }
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string list = path;
        size_t start = 0;
        // `<=` also visits an empty last entry: for "/bin:" the second round starts at 5, the
        // size, and an empty entry means the current folder.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string dir = list.substr(start, end - start);
            if (dir.empty()) dir = ".";
            if (executable_file(dir + "/" + name)) return found(dir + "/" + name, "on PATH");
            start = end + 1;
        }
    }
    throw Failure(ex::UNAVAILABLE, "cannot start",
                  std::string("cannot find ") + what + " " + name +
                      ": it is neither beside this program nor on PATH; give its path with " + option_name +
                      " or in " + variable);
}
