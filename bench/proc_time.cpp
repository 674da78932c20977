// Runs a command as a whole process and reports what the kernel accounted for it:
//   proc_time STDIN_FILE COMMAND [ARG ...]
// Standard input is STDIN_FILE, standard output goes to /dev/null, standard error is kept.
// Prints one line: exit status, wall seconds (spawn to reap), user and system seconds, peak
// resident KiB, minor and major page faults. bench/whole_process.py calls it once per run so
// that the runs of different commands can be interleaved.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s STDIN_FILE COMMAND [ARG ...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[1], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
        fprintf(stderr, "cannot start %s\n", argv[2]);
        return 2;
    }
    int ws = 0;
    rusage ru{};
    if (wait4(pid, &ws, 0, &ru) != pid) return 1;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    printf("%d %.6f %.6f %.6f %ld %ld %ld\n", status, wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
           ru.ru_maxrss, ru.ru_minflt, ru.ru_majflt);
    return 0;
}
