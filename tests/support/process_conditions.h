// Runs an executable under the conditions a hostile or careless parent may impose: resource
// limits set in the child just before exec, and standard input and output inherited as
// non-blocking pipes with a slow peer at each end.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <functional>

#include "tests/support/process.h"

// Like run_process (input and output through files), with `setup` called in the child after
// the descriptors are in place and just before exec.
inline ProcessResult run_process_with(const std::string& exe, const std::vector<uint8_t>& input,
                                      const std::function<void()>& setup) {
    using namespace process_detail;
    export_request(exe, input);
    const std::string in_path = temp_path(), out_path = temp_path(), err_path = temp_path();
    {
        int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        write_all(fd, input.data(), input.size());
        close(fd);
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);  // the sampler must not rely on inherited dispositions
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        setup();
        exec_target(exe);  // on the platform under test (see process.h)
    }
    ProcessResult r;
    collect(pid, r);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (const std::string& p : {in_path, out_path, err_path}) unlink(p.c_str());
    return r;
}

inline void limit_resource(int resource, rlim_t bytes) {
    const rlimit l = {bytes, bytes};
    setrlimit(resource, &l);
}

// Standard input and output as pipes in non-blocking mode. The writer waits `pause_us` before
// its first byte and between pieces of `piece` bytes; the reader waits as long before its
// first read and reads `piece` bytes at a time with the same pause, so the process meets
// EAGAIN on both descriptors.
inline ProcessResult run_process_nonblocking(const std::string& exe, const std::vector<uint8_t>& input,
                                             size_t piece, useconds_t pause_us) {
    using namespace process_detail;
    export_request(exe, input);
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        exec_target(exe);  // on the platform under test (see process.h)
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    pid_t writer = fork();
    if (writer == 0) {
        close(out_pipe[0]);
        for (size_t at = 0; at < input.size(); at += piece) {
            usleep(pause_us);
            write_all(in_pipe[1], input.data() + at, std::min(piece, input.size() - at));
        }
        close(in_pipe[1]);
        _exit(0);
    }
    close(in_pipe[1]);
    ProcessResult r;
    std::vector<uint8_t> buf(piece);
    for (;;) {
        usleep(pause_us);
        const ssize_t n = read(out_pipe[0], buf.data(), buf.size());
        if (n <= 0) break;
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + n);
    }
    close(out_pipe[0]);
    collect(pid, r);
    int ws;
    waitpid(writer, &ws, 0);
    return r;
}
