// The companion's commands. Each returns the exit status or throws Failure. sample and batch
// run the sampler (its engine samples a file the sampler rejects, or explains the rejection);
// info, sheet, frames and convert run the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_process.h"
#include "cli/sampler_process.h"
#include "cli/shard.h"
#include "cli/view.h"

struct SampleOptions {
    std::string file, output;
    double time = 0;
    std::optional<uint32_t> loop;   // --loop; else the file's loop count
    std::optional<uint32_t> frame;  // --frame: frame N as shown, in place of a time
    bool json = false;
    ViewOptions view;
};
int run_sample(const Sampler& sampler, const SampleOptions& o);

struct InfoOptions {
    std::string file;
    std::optional<uint32_t> loop;  // --loop; else the file's loop count
    bool json = false;
    unsigned jobs = 1;
};
int run_info(const EngineLookup& engine, const InfoOptions& o);

struct SheetOptions {
    std::string file, output;
    uint32_t count = 12, columns = 0, gap = 2;
    bool times = false;
    unsigned jobs = 1;
    ViewOptions view;
    // --cell: every cell this size, the picture fitted inside it; 0 x 0: the picture's size.
    PictureSize cell;
    // --labels: each cell's time and frame drawn under it, in the font at `font`.
    bool labels = false;
    std::string font;
};
int run_sheet(const EngineLookup& engine, const SheetOptions& o);

struct FramesOptions {
    std::string file, folder;
    unsigned jobs = 1;
    ViewOptions view;
};
int run_frames(const EngineLookup& engine, const FramesOptions& o);

struct ConvertOptions {
    std::string file, output;
};
int run_convert(const EngineLookup& engine, const ConvertOptions& o);

struct BatchOptions {
    std::string list, folder;
    unsigned jobs = 1;
    ViewOptions view;
    std::optional<Shard> shard;  // --shard K/N: only the list's samples i with i mod N = K
};
int run_batch(const Sampler& sampler, const BatchOptions& o);

// batch-merge DIR... -o DIR: the reports of every shard of one list, checked and joined into
// the report of the whole list's run, and the shards' pictures copied beside it.
struct BatchMergeOptions {
    std::vector<std::string> shards;
    std::string folder;
};
int run_batch_merge(const BatchMergeOptions& o);

// "dir/name.apng" → "name": the name of the input without folder and last extension.
std::string file_stem(const std::string& path);
