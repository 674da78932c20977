// Runs an executable with given bytes on standard input and collects standard output, standard
// error and the exit status. Input and output go through temporary files, so sizes of many
// megabytes need no concurrent pumping; variants use pipes for piecewise input and a closed
// standard output.
//
// The platform under test. By default the executables run natively. The cross-platform runs
// set these variables, so that every end-to-end test starts the Windows executable under Wine
// or the AArch64 executable under qemu-user instead, unchanged:
//   APNG_TEST_LAUNCHER   the emulator that starts each executable (unset: run it directly)
//   APNG_TEST_SAMPLER, APNG_TEST_PROBE, APNG_TEST_IMAGE
//                        the target's sampler, probe executable and module image file, in
//                        place of the native build's SAMPLER_PATH, PROBE_PATH, MODULE_IMAGE_PATH
//   APNG_TEST_PLATFORM   linux-x86_64 (the default), windows-x86_64 or linux-aarch64
//   APNG_TEST_RECORD_DIR when set, every run's outcome (exit status, signal, standard error's
//                        size and the standard output bytes) is stored there under a name made
//                        of the executable's role, the way it was run and a hash of the input,
//                        so that the runs on the three platforms can be compared byte for byte
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/seed_export.h"

struct ProcessResult {
    int status = -1;         // exit status, or -1 when killed by a signal
    int signal = 0;
    std::vector<uint8_t> out;
    std::vector<uint8_t> err;
};

namespace process_detail {
inline std::string env_or(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v != nullptr && *v != 0 ? std::string(v) : fallback;
}
}  // namespace process_detail

inline std::string test_platform() { return process_detail::env_or("APNG_TEST_PLATFORM", "linux-x86_64"); }
inline bool platform_is_native() { return test_platform() == "linux-x86_64"; }

// The target's file for a native build's executable or image path; any other path is itself.
inline std::string target_file(const std::string& native) {
    using process_detail::env_or;
#ifdef SAMPLER_PATH
    if (native == SAMPLER_PATH) return env_or("APNG_TEST_SAMPLER", native);
#endif
#ifdef PROBE_PATH
    if (native == PROBE_PATH) return env_or("APNG_TEST_PROBE", native);
#endif
#ifdef MODULE_IMAGE_PATH
    if (native == MODULE_IMAGE_PATH) return env_or("APNG_TEST_IMAGE", native);
#endif
    return native;
}

namespace process_detail {
// Replaces the calling (forked) process with the executable on the platform under test.
[[noreturn]] inline void exec_target(const std::string& exe) {
    const std::string path = target_file(exe);
    const std::string launcher = env_or("APNG_TEST_LAUNCHER", "");
    if (launcher.empty()) {
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    } else {
        execl(launcher.c_str(), launcher.c_str(), path.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
}

// The suffix lets a copied Windows executable keep its extension.
inline std::string temp_path(const char* suffix = "") {
    std::string name = std::string("/tmp/apng-test-XXXXXX") + suffix;
    int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
    close(fd);
    return name;
}
inline void write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}
inline std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}
inline bool& recording_paused() {
    static bool paused = false;
    return paused;
}
// Stores one run for the byte-identity comparison between platforms.
inline void record(const std::string& exe, const char* how, const std::vector<uint8_t>& input,
                   const ProcessResult& r) {
    const std::string dir = env_or("APNG_TEST_RECORD_DIR", "");
    if (dir.empty() || recording_paused()) return;
    std::string role = "other";  // a damaged copy, for example
#ifdef SAMPLER_PATH
    if (exe == SAMPLER_PATH) role = "sampler";
#endif
#ifdef PROBE_PATH
    if (exe == PROBE_PATH) role = "probe";
#endif
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (uint8_t b : input) hash = (hash ^ b) * 0x100000001B3ull;
    char name[96];
    snprintf(name, sizeof name, "/%s-%s-%zu-%016llx", role.c_str(), how, input.size(),
             static_cast<unsigned long long>(hash));
    FILE* f = fopen((dir + name).c_str(), "wb");
    if (f == nullptr) return;
    fprintf(f, "status %d signal %d stderr %zu\n", r.status, r.signal, r.err.size());
    fwrite(r.out.data(), 1, r.out.size(), f);
    fclose(f);
}
// A request the sampler is run on joins the fuzz seeds (see seed_export.h).
inline void export_request(const std::string& exe, const std::vector<uint8_t>& input) {
#ifdef SAMPLER_PATH
    if (exe == SAMPLER_PATH) export_seed("request", input);
#else
    (void)exe, (void)input;
#endif
}
inline void collect(pid_t pid, ProcessResult& r) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
}
}  // namespace process_detail

// Runs made while one of these exists belong to a test that only the native platform runs
// (confinement, for one): they are left out of the cross-platform comparison.
struct NativeOnlyRuns {
    NativeOnlyRuns() { process_detail::recording_paused() = true; }
    ~NativeOnlyRuns() { process_detail::recording_paused() = false; }
    NativeOnlyRuns(const NativeOnlyRuns&) = delete;
    NativeOnlyRuns& operator=(const NativeOnlyRuns&) = delete;
};

enum class OutputMode { File, ClosedPipe };

// Standard input from a file holding `input`; standard output to a file, or to a pipe whose
// read end is already closed.
inline ProcessResult run_process(const std::string& exe, const std::vector<uint8_t>& input,
                                 OutputMode mode = OutputMode::File) {
    using namespace process_detail;
    export_request(exe, input);
    const std::string in_path = temp_path(), out_path = temp_path(), err_path = temp_path();
    {
        int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        write_all(fd, input.data(), input.size());
        close(fd);
    }
    int closed_pipe[2] = {-1, -1};
    if (mode == OutputMode::ClosedPipe) {
        if (pipe(closed_pipe) != 0) return {};
        close(closed_pipe[0]);
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // the sampler must not rely on an inherited disposition
        int in = open(in_path.c_str(), O_RDONLY);
        int out = mode == OutputMode::File ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                           : closed_pipe[1];
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_target(exe);
    }
    if (closed_pipe[1] >= 0) close(closed_pipe[1]);
    ProcessResult r;
    collect(pid, r);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (const std::string& p : {in_path, out_path, err_path}) unlink(p.c_str());
    record(exe, mode == OutputMode::File ? "file" : "closed-pipe", input, r);
    return r;
}

// Standard input through a pipe, written in pieces of `piece` bytes with pauses; standard
// output through a pipe that is drained while the process runs.
inline ProcessResult run_process_piecewise(const std::string& exe, const std::vector<uint8_t>& input,
                                           size_t piece) {
    using namespace process_detail;
    export_request(exe, input);
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    const std::string err_path = temp_path();
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        exec_target(exe);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    pid_t writer = fork();
    if (writer == 0) {
        close(out_pipe[0]);
        for (size_t at = 0; at < input.size(); at += piece) {
            write_all(in_pipe[1], input.data() + at, std::min(piece, input.size() - at));
            usleep(200);
        }
        close(in_pipe[1]);
        _exit(0);
    }
    close(in_pipe[1]);
    ProcessResult r;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.insert(r.out.end(), buf, buf + n);
    close(out_pipe[0]);
    collect(pid, r);
    int ws;
    waitpid(writer, &ws, 0);
    r.err = read_file(err_path);
    unlink(err_path.c_str());
    record(exe, "pieces", input, r);
    return r;
}
