// The companion's engine seen from outside: its request, and its response read record by
// record with every rule of the format checked (kinds, lengths, order, the answer last).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/apng_writer.h"
#include "tests/support/process.h"

constexpr uint32_t ENGINE_CHECK = 1;
constexpr uint32_t ENGINE_FRAMES = 2;
constexpr uint32_t ENGINE_REGIONS = 3;
constexpr uint32_t ENGINE_SAMPLE = 4;

constexpr uint32_t ENGINE_STRICT = 1;  // the flag for the sampler's rules

inline Bytes engine_request(const Bytes& file, uint32_t mode, uint32_t flags = 0) {
    Bytes r = {'K', 'A', 'E', '1'};
    append_u32_le(r, static_cast<uint32_t>(file.size()));
    append_u32_le(r, mode);
    append_u32_le(r, flags);
    append(r, file);
    return r;
}

// The sampler's tail of a request (loop limit, time) after the file, for sample mode.
inline Bytes engine_sample_request(const Bytes& file, double time, uint32_t loop_limit, uint32_t flags = 0) {
    Bytes r = engine_request(file, ENGINE_SAMPLE, flags);
    append_u32_le(r, loop_limit);
    uint8_t t[8];
    std::memcpy(t, &time, 8);
    r.insert(r.end(), t, t + 8);
    return r;
}

struct EngineFrame {
    uint32_t index, x, y, width, height, dispose, blend, delay_num, delay_den;
    double start, end;
    bool operator==(const EngineFrame&) const = default;
};

struct EngineAnswer {
    bool parsed = false;  // the response was well formed and ended with its answer
    uint32_t refused = 0, reason = 0, width = 0, height = 0, frame_count = 0, num_plays = 0;
    uint32_t ihdr_format = 0, chunk_index = 0, chunk_offset = 0, chunk_type = 0, frame = 0;
    double total_duration = 0;
    std::string name, sentence;
    std::vector<EngineFrame> frames;
    std::vector<Bytes> pictures;  // frames mode: the canvas after each frame
    std::vector<Bytes> regions;   // regions mode: each frame's own pixels
    Bytes selection;              // sample mode: the 16-byte frame record, as the sampler's
    uint32_t picture_index = 0;   // sample mode: the frame of the one picture
};

namespace engine_detail {
inline uint32_t u32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline double f64(const Bytes& b, size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
}  // namespace engine_detail

// Parses a whole response; a fault of the format fails the calling test and leaves parsed false.
inline EngineAnswer parse_engine_response(const Bytes& out, uint32_t mode) {
    using engine_detail::f64;
    using engine_detail::u32;
    EngineAnswer a;
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 8) {
            ADD_FAILURE() << "a record header is cut short at byte " << at;
            return a;
        }
        const uint32_t kind = u32(out, at), length = u32(out, at + 4);
        if (out.size() - at - 8 < length) {
            ADD_FAILURE() << "a record is cut short at byte " << at;
            return a;
        }
        const Bytes payload(out.begin() + static_cast<long>(at + 8), out.begin() + static_cast<long>(at + 8 + length));
        at += 8 + length;
        if (kind == 0x314D5246) {  // FRM1
            EXPECT_EQ(length, 56u);
            EXPECT_EQ(u32(payload, 0), a.frames.size()) << "frames in order";
            if (mode != ENGINE_SAMPLE) {
                EXPECT_EQ(a.pictures.size(), mode == ENGINE_FRAMES ? a.frames.size() : 0u);
            }
            EXPECT_EQ(a.regions.size(), mode == ENGINE_REGIONS ? a.frames.size() : 0u);
            a.frames.push_back({u32(payload, 0), u32(payload, 4), u32(payload, 8), u32(payload, 12),
                                u32(payload, 16), u32(payload, 20), u32(payload, 24), u32(payload, 28),
                                u32(payload, 32), f64(payload, 40), f64(payload, 48)});
            EXPECT_EQ(u32(payload, 36), 0u);
        } else if (kind == 0x31584950) {  // PIX1
            EXPECT_TRUE(mode == ENGINE_FRAMES || mode == ENGINE_SAMPLE) << "pictures only in frames and sample mode";
            EXPECT_EQ(u32(payload, 0) + 1, a.frames.size()) << "each picture right after its frame";
            if (mode == ENGINE_SAMPLE) {
                EXPECT_TRUE(a.pictures.empty()) << "one picture in sample mode";
                a.picture_index = u32(payload, 0);
            }
            const uint32_t w = u32(payload, 4), h = u32(payload, 8);
            EXPECT_EQ(length, 16u + 4ull * w * h);
            a.pictures.emplace_back(payload.begin() + 16, payload.end());
        } else if (kind == 0x314E4752) {  // RGN1
            EXPECT_EQ(mode, ENGINE_REGIONS) << "regions only in regions mode";
            EXPECT_EQ(a.regions.size() + 1, a.frames.size()) << "each region after its frame";
            const uint32_t w = u32(payload, 4), h = u32(payload, 8);
            EXPECT_EQ(u32(payload, 0), a.regions.size());
            if (!a.frames.empty()) {
                EXPECT_EQ(w, a.frames.back().width);
                EXPECT_EQ(h, a.frames.back().height);
            }
            EXPECT_EQ(length, 16u + 4ull * w * h);
            a.regions.emplace_back(payload.begin() + 16, payload.end());
        } else if (kind == 0x314C4553) {  // SEL1
            EXPECT_EQ(mode, ENGINE_SAMPLE);
            EXPECT_EQ(length, 16u);
            a.selection = payload;
        } else if (kind == 0x31534E41) {  // ANS1
            EXPECT_EQ(at, out.size()) << "the answer is the last record";
            a.refused = u32(payload, 0);
            a.reason = u32(payload, 4);
            a.width = u32(payload, 8);
            a.height = u32(payload, 12);
            a.frame_count = u32(payload, 16);
            a.num_plays = u32(payload, 20);
            a.ihdr_format = u32(payload, 24);
            a.chunk_index = u32(payload, 28);
            a.chunk_offset = u32(payload, 32);
            a.chunk_type = u32(payload, 36);
            a.frame = u32(payload, 40);
            const uint32_t name_length = u32(payload, 44), sentence_length = u32(payload, 56);
            a.total_duration = f64(payload, 48);
            EXPECT_EQ(u32(payload, 60), 0u);
            EXPECT_EQ(length, 64u + name_length + sentence_length);
            a.name.assign(payload.begin() + 64, payload.begin() + 64 + name_length);
            a.sentence.assign(payload.begin() + 64 + name_length, payload.end());
            if (mode == ENGINE_SAMPLE) {
                EXPECT_EQ(a.selection.empty(), a.refused == 1) << "a selection exactly when accepted";
                EXPECT_EQ(a.pictures.size(), a.refused == 1 ? a.pictures.size() : 1u);
            }
            a.parsed = true;
            return a;
        } else {
            ADD_FAILURE() << "unknown record kind " << kind;
            return a;
        }
    }
    ADD_FAILURE() << "the response ends without an answer";
    return a;
}

#ifdef ENGINE_PATH
inline ProcessResult run_engine(const Bytes& request) { return run_process(ENGINE_PATH, request); }

// The engine on a whole request: exit 0 and a well-formed response expected.
inline EngineAnswer ask_engine_request(const Bytes& request, uint32_t mode) {
    const ProcessResult r = run_engine(request);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    return parse_engine_response(r.out, mode);
}

// The engine on a file: exit 0 and a well-formed response expected.
inline EngineAnswer ask_engine(const Bytes& file, uint32_t mode, uint32_t flags = 0) {
    const ProcessResult r = run_engine(engine_request(file, mode, flags));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    return parse_engine_response(r.out, mode);
}
#endif
