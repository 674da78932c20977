// PNG encoding through libpng, and output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An RGBA8 picture as a PNG file in memory.
std::vector<uint8_t> encode_png(const uint8_t* rgba, uint32_t width, uint32_t height);

// Writes the bytes to a temporary file in the same folder and renames it over `path`, so a
// reader never sees a partial file and a failure leaves nothing behind. A symbolic link is
// followed; an existing device or pipe is written into directly; "-" is standard output. Throws Failure: CANTCREAT when the file cannot be created, IOERR when it
// cannot be written.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Creates the folder (and its parents) unless it exists. Throws Failure(CANTCREAT).
void make_folder(const std::string& path);

// The one folder of staged outputs (frames) to empty and remove on those signals too; an
// empty path clears it.
void set_staging_folder(const std::string& path);

// Removes any temporary file still open when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP), then ends the process as the signal would.
void remove_temporaries_on_signals();
