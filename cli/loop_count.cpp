#include "cli/loop_count.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "checked/checked.h"
#include "png/png_header.h"

namespace {
struct Trapped {};
[[noreturn]] void throw_trap(ContextBlock*) { throw Trapped{}; }
}  // namespace

std::optional<uint32_t> read_loop_count(const std::vector<uint8_t>& image) {
    if (image.size() > sizeof(ContextBlock::image_bytes)) return std::nullopt;
    // The block is large but calloc hands out untouched zero pages; only the image is written.
    std::unique_ptr<ContextBlock, decltype(&std::free)> block(
        static_cast<ContextBlock*>(std::calloc(1, sizeof(ContextBlock))), &std::free);
    if (!block) return std::nullopt;
    block->slots.trap_landing = reinterpret_cast<uint64_t>(&throw_trap);
    std::memcpy(block->image_bytes, image.data(), image.size());
    block->image_length = static_cast<int64_t>(image.size());
    Ctx c{*block};
    try {
        // The same walk over chunk headers as the timeline scan: from the first chunk after
        // the signature, while a whole header and CRC fit, until IEND.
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
    } catch (const Trapped&) {
    }
    return std::nullopt;
}
