#include "cli/module_reading.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "checked/checked.h"
#include "cli/exit_codes.h"
#include "pipeline/timeline.h"
#include "png/png_header.h"

namespace {
struct Trapped {};
[[noreturn]] void throw_trap(ContextBlock*) { throw Trapped{}; }

// num_plays of the first acTL chunk of length 8, walking the chunk headers the way the
// timeline scan does: from the first chunk, while a whole header and CRC fit, up to IEND.
std::optional<uint32_t> acTL_num_plays(Ctx& c) {
    for (int64_t pos = 8; c.add(pos, 12) <= c.cb.image_length;) {
        const int64_t length = read_u32_be(c, pos);
        const int64_t next = c.add(c.add(pos, 12), length);
        if (next > c.cb.image_length) break;
        const int64_t type = read_u32_be(c, c.add(pos, 4));
        if (type == chunk_type_code("IEND")) break;
        if (type == chunk_type_code("acTL") && length == 8)
            return static_cast<uint32_t>(read_u32_be(c, c.add(pos, 12)));
        pos = next;
    }
    return std::nullopt;
}
}  // namespace

FileFacts read_file_facts(const std::vector<uint8_t>& image, const std::string& file) {
    const Failure refused(ex::SOFTWARE, "bad response",
                          file + ": the sampler accepted the file but its timeline code refuses it");
    if (image.size() > sizeof(ContextBlock::image_bytes)) throw refused;
    // The block is large, but calloc hands out untouched zero pages; only the image is written.
    std::unique_ptr<ContextBlock, decltype(&std::free)> block(
        static_cast<ContextBlock*>(std::calloc(1, sizeof(ContextBlock))), &std::free);
    if (!block) throw std::bad_alloc();
    block->slots.trap_landing = reinterpret_cast<uint64_t>(&throw_trap);
    std::memcpy(block->image_bytes, image.data(), image.size());
    block->image_length = static_cast<int64_t>(image.size());
    Ctx c{*block};
    FileFacts facts;
    try {
        if (build_crc_table(c) != 0 || validate_png_header(c) != 0 || build_timeline(c) != 0) throw refused;
        facts.end_times.reserve(static_cast<size_t>(c.cb.frame_count));
        for (int64_t i = 0; i < c.cb.frame_count; ++i) facts.end_times.push_back(frame_end_time(c, i));
        facts.num_plays = acTL_num_plays(c);
    } catch (const Trapped&) {
        throw refused;
    }
    return facts;
}
