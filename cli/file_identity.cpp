/*
 * Tells whether an output and an input are the same file by comparing device and inode numbers,
 * taken from fstat for "-" and stat otherwise, and throws a usage failure if so.
 */
#include "cli/file_identity.h"

#include <sys/stat.h>

#include "cli/exit_codes.h"

std::optional<FileId> regular_file_id(const std::string& path, int dash_fd) {
    struct stat st {};
    if ((path == "-" ? fstat(dash_fd, &st) : stat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void refuse_output_over_input(const std::string& output, const std::string& input, const std::string& advice) {
    const std::optional<FileId> in = regular_file_id(input, 0);
    // Without the test of `in`, a pipe as input and an output not yet created would compare equal,
    // both being nullopt.
    if (in && regular_file_id(output, 1) == in)
        throw Failure(ex::USAGE, "usage",
                      (output == "-" ? std::string("standard output") : "the output " + output) + " is " +
                          (input == "-" ? "the file on standard input" : "the input file") + "; " + advice);
}
