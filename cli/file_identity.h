// Which file a path leads to, so that an output is never written over one of the inputs
// whatever names (symbolic links, hard links, other spellings) they are given by.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

// A regular file as the kernel knows it: two paths lead to the same file when both agree.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// The regular file `path` leads to, through symbolic links; "-" is descriptor `dash_fd` (0 for
// an input, 1 for an output). Nothing when the path leads nowhere or to anything but a regular
// file (a device or pipe is written into, never replaced).
std::optional<FileId> regular_file_id(const std::string& path, int dash_fd);

// Throws Failure(USAGE) when `output` leads to the regular file `input` leads to:
// "the output OUTPUT is the input file; ADVICE" (or "standard output", "the file on standard input").
void refuse_output_over_input(const std::string& output, const std::string& input, const std::string& advice);
