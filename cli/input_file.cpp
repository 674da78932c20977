/*
 * Reads a whole file or standard input into memory under a size limit. A regular file already too
 * large is refused by its fstat size before any read; other input is read in a loop that gives up
 * one byte past the limit. Standard input is left open, while a descriptor opened here is closed.
 */
#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/exit_codes.h"

namespace {
std::string too_large(const std::string& path, const std::string& size) {
    return path + " is " + size + " bytes; the sampler accepts at most 16 MiB (16777216 bytes)";
}
}  // namespace

std::vector<uint8_t> read_input_file(const std::string& path) {
    const bool is_stdin = path == "-";
    const int fd = is_stdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(ex::NOINPUT, "unreadable", "cannot read " + path + ": " + strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            throw Failure(ex::NOINPUT, "unreadable", "cannot read " + path + ": it is a folder");
        }
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > MAX_IMAGE_BYTES) {
            close(fd);
            throw InputTooLarge(too_large(path, std::to_string(st.st_size)), static_cast<uint64_t>(st.st_size));
        }
    }
    // Read at most one byte past the limit, so pipes and growing files are bounded too.
    std::vector<uint8_t> bytes(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536);
    size_t got = 0;
    for (;;) {
        // A regular file's buffer has a spare byte, so a 10-byte file reaches its end without
        // growing. A pipe's doubles from 65536 up to 16777216, then becomes 16777217, and filling
        // that last byte trips the limit test below.
        if (got == bytes.size()) bytes.resize(std::min<size_t>(bytes.size() * 2, MAX_IMAGE_BYTES + 1));
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so it is saved for the message.
            const int err = errno;
            if (!is_stdin) close(fd);
            throw Failure(ex::NOINPUT, "unreadable", "cannot read " + path + ": " + strerror(err));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > MAX_IMAGE_BYTES) {
            if (!is_stdin) close(fd);
            throw InputTooLarge(too_large(path, "more than 16777216"), got);
        }
    }
    if (!is_stdin) close(fd);
    bytes.resize(got);
    return bytes;
}
