// The companion's engine against the sampler, on requests made consistent as for
// fuzz_request_repaired (the image length, every chunk CRC and each frame's Adler-32; the
// magic and a time count of 1). For every input:
// - the engine answers (status 0, never a trap) with a well-formed response;
// - strict (the sampler's rules), in sample mode with the request's loop limit and time, it
//   accepts exactly the files the sampler accepts and refuses the others for the sampler's
//   reason or the finer one that names what the file is; for an accepted file its frame
//   record, picture, size and frame count are the sampler's;
// - without the flag (every PNG pixel format), in frames or regions mode, it accepts every
//   file the sampler accepts, and in frames mode its picture of the frame the sampler shows
//   is the sampler's picture.
#include <cmath>
#include <vector>

#include "engine/engine_flow.h"
#include "engine/engine_request.h"
#include "fuzz/checksum_repair.h"
#include "fuzz/fuzz_harness.h"

namespace {

EngineBlock& engine_block() {
    static EngineBlock* block = static_cast<EngineBlock*>(std::calloc(1, sizeof(EngineBlock)));
    return *block;
}

std::vector<uint8_t>& engine_output() {
    static std::vector<uint8_t> out;
    return out;
}

MODULE_ABI int64_t engine_read(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(engine_block().base.slots.input_stream, 0, false, fd, buf, buflen, off, n);
}
// Streams: everything the engine writes is kept, however much it is.
MODULE_ABI int64_t engine_write(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    if (fd != 1 || buflen < 0 || off < 0 || n < 0 || off > buflen || n > buflen - off) return -HOST_EINVAL;
    engine_output().insert(engine_output().end(), buf + off, buf + off + n);
    return n;
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

bool is_refinement(Reason sampler, Reason engine) {
    switch (engine) {
        case Reason::empty_file:
        case Reason::gif_file:
        case Reason::jpeg_file:
        case Reason::webp_file:
        case Reason::mng_file:
        case Reason::iso_media_file:
        case Reason::png_signature_text_mode:
        case Reason::png_signature:
            return sampler == Reason::png_signature || sampler == Reason::png_too_short;
        case Reason::colour_type_invalid:
        case Reason::bit_depth_invalid:
        case Reason::compression_method:
        case Reason::filter_method:
        case Reason::interlace_method:
        case Reason::palette_image:
        case Reason::greyscale_image:
        case Reason::rgb_image:
        case Reason::grey_alpha_image:
        case Reason::rgba16_image:
        case Reason::interlaced_image:
            return sampler == Reason::pixel_format;
        case Reason::still_png: return sampler == Reason::no_frames;
        default: return false;
    }
}

// What the engine answered: the refusal flag and reason, the frame count, and the canvas of
// frame `wanted` (empty when it was not sent).
struct EngineResult {
    uint32_t refused = 0, reason = 0, frame_count = 0, width = 0, height = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> selection;  // SEL1's frame record
};

EngineResult parse(const std::vector<uint8_t>& out, uint32_t wanted) {
    EngineResult r;
    size_t at = 0;
    bool answered = false;
    while (at < out.size()) {
        if (answered || out.size() - at < 8) std::abort();
        const uint32_t kind = u32(out, at), length = u32(out, at + 4);
        if (out.size() - at - 8 < length) std::abort();
        const size_t payload = at + 8;
        if (kind == 0x31584950 && u32(out, payload) == wanted) {  // PIX1
            r.picture.assign(out.begin() + static_cast<long>(payload + 16), out.begin() + static_cast<long>(payload + length));
        } else if (kind == 0x314C4553) {  // SEL1
            if (length != 16) std::abort();
            r.selection.assign(out.begin() + static_cast<long>(payload), out.begin() + static_cast<long>(payload + 16));
        } else if (kind == 0x31534E41) {  // ANS1
            r.refused = u32(out, payload);
            r.reason = u32(out, payload + 4);
            r.width = u32(out, payload + 8);
            r.height = u32(out, payload + 12);
            r.frame_count = u32(out, payload + 16);
            answered = true;
        } else if (kind != 0x314D5246 && kind != 0x31584950 && kind != 0x314E4752) {  // FRM1, PIX1, RGN1
            std::abort();
        }
        at = payload + length;
    }
    if (!answered) std::abort();
    return r;
}

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The engine in the given mode on the request's file (with the loop limit and time in sample
// mode); the picture of frame `wanted` is kept.
EngineResult run_engine(const std::vector<uint8_t>& req, uint32_t image_length, int64_t mode, uint32_t flags,
                        uint32_t loop_limit, double time, uint32_t wanted) {
    std::vector<uint8_t> engine_req = {'K', 'A', 'E', '1'};
    for (uint32_t v : {image_length, static_cast<uint32_t>(mode), flags}) put_u32(engine_req, v);
    engine_req.insert(engine_req.end(), req.begin() + REQUEST_HEADER_SIZE, req.end() - REQUEST_TIME_SIZE);
    if (mode == ENGINE_MODE_SAMPLE) {
        put_u32(engine_req, loop_limit);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(&time);
        engine_req.insert(engine_req.end(), t, t + 8);
    }
    EngineBlock& eb = engine_block();
    fuzz::reset_block(eb.base, &engine_read, &engine_write);
    eb.base.slots.input_stream = {engine_req.data(), static_cast<int64_t>(engine_req.size()), 0};
    engine_output().clear();
    Ctx engine{eb.base};
    if (engine_main(engine, eb) != 0) std::abort();
    return parse(engine_output(), wanted);
}

// An accepted file's answer against the sampler's response: size, frame count, the picture
// and, when asked, the frame record.
void same_as_sampler(const EngineResult& e, const ContextBlock& cb, bool with_selection) {
    const size_t pixels = size_t{4} * e.width * e.height;
    if (e.refused != 0 || e.width != cb.canvas_width || e.height != cb.canvas_height || e.frame_count != cb.frame_count)
        std::abort();
    if (e.picture.size() != pixels || std::memcmp(e.picture.data(), fuzz::output_area() + 32, pixels) != 0) std::abort();
    if (with_selection && (e.selection.size() != 16 || std::memcmp(e.selection.data(), fuzz::output_area() + 16, 16) != 0))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t framing = REQUEST_HEADER_SIZE + REQUEST_TIME_SIZE;
    if (size > static_cast<size_t>(MAX_REQUEST_SIZE) || size < framing) return 0;
    std::vector<uint8_t> req(data, data + size);
    std::memcpy(req.data(), "KAT1", 4);  // the request framing is the sampler's, not the file's
    const uint32_t image_length = static_cast<uint32_t>(size - framing);
    std::memcpy(req.data() + 4, &image_length, 4);
    const uint32_t one_time = 1;
    std::memcpy(req.data() + 12, &one_time, 4);
    uint32_t loop_limit;
    std::memcpy(&loop_limit, req.data() + 8, 4);
    double time;
    std::memcpy(&time, req.data() + size - 8, 8);
    fuzz::repair_checksums(req.data() + REQUEST_HEADER_SIZE, image_length);

    // The sampler.
    ContextBlock& cb = fuzz::fresh_block();
    cb.slots.input_stream = {req.data(), static_cast<int64_t>(req.size()), 0};
    Ctx sampler{cb};
    const int64_t sampler_status = module_main(sampler);
    if (sampler_status != 0 && sampler_status != STATUS_REJECT) std::abort();
    uint32_t selected = 0;
    if (sampler_status == 0) std::memcpy(&selected, fuzz::output_area() + 16, 4);

    // Strict, in sample mode: the sampler's verdict, reason, frame record and picture.
    const EngineResult strict = run_engine(req, image_length, ENGINE_MODE_SAMPLE, ENGINE_FLAG_STRICT, loop_limit, time, selected);
    if ((strict.refused == 0) != (sampler_status == 0)) std::abort();
    if (sampler_status != 0) {
        const Reason r = static_cast<Reason>(strict.reason);
        if (r != sampler.last_reject && !is_refinement(sampler.last_reject, r)) std::abort();
    } else {
        same_as_sampler(strict, cb, true);
    }
    // Without the flag, every pixel format, in frames or regions mode as the time's lowest bit
    // says: well formed, and for a file the sampler takes, its picture.
    uint64_t bits;
    std::memcpy(&bits, &time, 8);
    const int64_t mode = (bits & 1) != 0 ? ENGINE_MODE_REGIONS : ENGINE_MODE_FRAMES;
    const EngineResult loose = run_engine(req, image_length, mode, 0, loop_limit, time, selected);
    if (sampler_status == 0) {
        if (loose.refused != 0) std::abort();
        if (mode == ENGINE_MODE_FRAMES) same_as_sampler(loose, cb, false);
    }
    return 0;
}
