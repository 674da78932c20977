// Every rejection reason in words for people: one sentence each, with {chunk} standing for the
// chunk the walk had reached ("chunk 7 (fdAT, at byte 1234)") and {frame} for the frame being
// decoded ("frame 3", or "the default image").
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"

// The sentence with its placeholders, as a NUL-terminated constant.
const char* reason_sentence(Reason r);

// Writes the reason's name and then its sentence, placeholders filled in from eb, into
// eb.message; the two lengths come back in name_length and sentence_length.
void format_reason(Ctx& c, EngineBlock& eb, Reason r, int64_t& name_length, int64_t& sentence_length);
