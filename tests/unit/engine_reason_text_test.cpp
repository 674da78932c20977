// The engine's reasons in words: one sentence for each reason, no two alike, every
// placeholder one the formatter fills, and the longest with the longest context inside the
// message area.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>

#include "engine/engine_block.h"
#include "engine/reason_text.h"
#include "tests/support/module_harness.h"

namespace {

TEST(EngineReasonText, EveryReasonHasASentenceOfItsOwn) {
    std::map<std::string, std::string> first_with;
    for (const Reason reason : ALL_REASONS) {
        const std::string sentence = reason_sentence(reason);
        EXPECT_NE(sentence, "an unknown reason") << reason_name(reason);
        const auto [it, fresh] = first_with.emplace(sentence, reason_name(reason));
        EXPECT_TRUE(fresh) << reason_name(reason) << " says what " << it->second << " says: " << sentence;
        // Only the two placeholders the formatter knows.
        std::string rest = sentence;
        for (const char* known : {"{chunk}", "{frame}"})
            for (size_t at; (at = rest.find(known)) != std::string::npos;) rest.erase(at, 7);
        EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << reason_name(reason);
    }
}

TEST(EngineReasonText, TheLongestContextFitsTheMessageArea) {
    ModuleHarness h(sizeof(EngineBlock));
    EngineBlock& eb = reinterpret_cast<EngineBlock&>(h.block());
    // The largest numbers a walk can reach and a chunk type that is not letters.
    eb.chunk_index = 4194304;
    eb.chunk_offset = IMAGE_AREA_SIZE - 12;
    eb.frame_index = MAX_FRAMES - 1;
    const uint8_t type[4] = {0xFF, 0x01, 0x7F, 0x80};
    std::memcpy(h.block().image_bytes + eb.chunk_offset + 4, type, 4);
    for (const Reason r : ALL_REASONS) {
        int64_t name_length = 0, sentence_length = 0;
        ASSERT_NO_THROW(format_reason(h.ctx(), eb, r, name_length, sentence_length))
            << reason_name(r);
        const std::string text(reinterpret_cast<const char*>(eb.message), static_cast<size_t>(name_length + sentence_length));
        EXPECT_EQ(text.substr(0, static_cast<size_t>(name_length)), reason_name(r));
        if (std::string(reason_sentence(r)).find("{chunk}") != std::string::npos) {
            EXPECT_NE(text.find("chunk 4194304 (type 0xff017f80, at byte 16777204)"), std::string::npos) << text;
        }
        if (std::string(reason_sentence(r)).find("{frame}") != std::string::npos) {
            EXPECT_NE(text.find("frame 65535"), std::string::npos) << text;
        }
    }
}

// The engine answers a reason by its number too, and stored answers keep it: the numbers of
// the first and last reason of every group, and the gap left by a retired one, stay put.
TEST(EngineReasonText, ReasonNumbersStayAsAnswered) {
    const std::pair<Reason, int64_t> pinned[] = {
        {Reason::none, 0},
        {Reason::request_header_short, 1},       {Reason::time_count_not_one, 8},
        {Reason::png_too_short, 9},              {Reason::pixel_format, 15},
        {Reason::too_many_frames, 16},           {Reason::next_change_not_finite, 19},
        {Reason::chunk_header_past_end, 20},     {Reason::chunk_type_letters, 44},
        {Reason::frame_data_too_long, 45},       {Reason::pixel_budget, 48},
        {Reason::zlib_length, 49},               {Reason::code_length_code_short, 63},
        {Reason::code_length_symbol, 65},        {Reason::adler32, 80},
        {Reason::compose_canvas, 81},            {Reason::filter_type, 86},
        {Reason::empty_file, 87},                {Reason::interlaced_image, 105},
        {Reason::plte_missing, 106},             {Reason::frame_rows_too_large, 114},
        {Reason::request_mode, 115},             {Reason::request_flags, 116},
    };
    for (const auto& [reason, number] : pinned) EXPECT_EQ(static_cast<int64_t>(reason), number) << reason_name(reason);
    for (const Reason r : ALL_REASONS) EXPECT_NE(static_cast<int64_t>(r), 64) << reason_name(r);
    EXPECT_EQ(reason_name(static_cast<Reason>(64)), std::string("unknown"));
}

}  // namespace
