// The sampler's walk: the chunk walker with each frame, once its data are gathered, rendered
// as its place relative to the target frame asks.
#include "frame/frame.h"
#include "png/chunk_walker.h"

namespace {

// Each frame rendered as its place relative to the target asks; nothing else to note.
struct TargetFrameSink {
    int64_t target_frame;
    int64_t render(Ctx& c, int64_t fctl_offset, int64_t frame_index) {
        return render_frame(c, fctl_offset, frame_index, target_frame);
    }
    void on_chunk(int64_t) {}
    void on_actl(int64_t) {}
    // 8-bit RGBA: a suggested palette of 1 to 256 entries may come; no tRNS may.
    int64_t check_plte(Ctx& c, int64_t, int64_t length) { return check_suggested_palette(c, length); }
    int64_t check_trns(Ctx& c, int64_t, int64_t, bool, bool) { return c.reject(Reason::trns_chunk); }
};

}  // namespace

int64_t walk_chunks(Ctx& c, int64_t target_frame) {
    TargetFrameSink sink{target_frame};
    return walk_chunks_with(c, sink);
}
