// PNG encoding through libpng, and output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An RGBA8 picture as a PNG file in memory.
std::vector<uint8_t> encode_png(const uint8_t* rgba, uint32_t width, uint32_t height);

// The name of every temporary file: this prefix and six random characters, in the folder of
// the file it becomes.
constexpr const char* TEMPORARY_PREFIX = ".partial-";

// Writes the bytes to a temporary file in the same folder and renames it over `path`, so a
// reader never sees a partial file and a failure or an interrupt leaves nothing behind. A
// symbolic link is followed; an existing device or pipe is written into directly; "-" is
// standard output. `committed`, when given, runs under the outputs' lock (interrupts.h) once
// the file is in place, so that an interrupt never finds the file there unrecorded. Throws
// Failure: CANTCREAT when the file cannot be created, IOERR when it cannot be written.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           const std::function<void()>& committed = {});

// Creates the folder (and its parents) unless it exists. Throws Failure(CANTCREAT).
void make_folder(const std::string& path);
