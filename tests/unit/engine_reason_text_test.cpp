// The engine's reasons in words: one sentence for each reason, no two alike, every
// placeholder one the formatter fills, and the longest with the longest context inside the
// message area.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/engine_block.h"
#include "engine/reason_text.h"
#include "tests/support/module_harness.h"

namespace {

TEST(EngineReasonText, EveryReasonHasASentenceOfItsOwn) {
    std::map<std::string, std::string> first_with;
    for (int64_t r = 0; r < REASON_COUNT; ++r) {
        const Reason reason = static_cast<Reason>(r);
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
    for (int64_t r = 0; r < REASON_COUNT; ++r) {
        int64_t name_length = 0, sentence_length = 0;
        ASSERT_NO_THROW(format_reason(h.ctx(), eb, static_cast<Reason>(r), name_length, sentence_length))
            << reason_name(static_cast<Reason>(r));
        const std::string text(reinterpret_cast<const char*>(eb.message), static_cast<size_t>(name_length + sentence_length));
        EXPECT_EQ(text.substr(0, static_cast<size_t>(name_length)), reason_name(static_cast<Reason>(r)));
        if (std::string(reason_sentence(static_cast<Reason>(r))).find("{chunk}") != std::string::npos) {
            EXPECT_NE(text.find("chunk 4194304 (type 0xff017f80, at byte 16777204)"), std::string::npos) << text;
        }
        if (std::string(reason_sentence(static_cast<Reason>(r))).find("{frame}") != std::string::npos) {
            EXPECT_NE(text.find("frame 65535"), std::string::npos) << text;
        }
    }
}

}  // namespace
