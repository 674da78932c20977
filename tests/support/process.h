// Runs an executable with given bytes on standard input and collects standard output, standard
// error and the exit status. Input and output go through temporary files, so sizes of many
// megabytes need no concurrent pumping; variants use pipes for piecewise input and a closed
// standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;         // exit status, or -1 when killed by a signal
    int signal = 0;
    std::vector<uint8_t> out;
    std::vector<uint8_t> err;
};

namespace process_detail {
inline std::string temp_path() {
    char name[] = "/tmp/apng-test-XXXXXX";
    int fd = mkstemp(name);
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
inline void collect(pid_t pid, ProcessResult& r) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
}
}  // namespace process_detail

enum class OutputMode { File, ClosedPipe };

// Standard input from a file holding `input`; standard output to a file, or to a pipe whose
// read end is already closed.
inline ProcessResult run_process(const std::string& exe, const std::vector<uint8_t>& input,
                                 OutputMode mode = OutputMode::File) {
    using namespace process_detail;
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
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (closed_pipe[1] >= 0) close(closed_pipe[1]);
    ProcessResult r;
    collect(pid, r);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (const std::string& p : {in_path, out_path, err_path}) unlink(p.c_str());
    return r;
}

// Standard input through a pipe, written in pieces of `piece` bytes with pauses; standard
// output through a pipe that is drained while the process runs.
inline ProcessResult run_process_piecewise(const std::string& exe, const std::vector<uint8_t>& input,
                                           size_t piece) {
    using namespace process_detail;
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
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
    return r;
}
