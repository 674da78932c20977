// The engine's top level: one request from reading to the answer.
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"

// 0: the answer (accepted or refused, with the reason) was written, after the frames the
// request asked for; 64: the request itself was malformed, nothing was written.
int64_t engine_main(Ctx& c, EngineBlock& eb);

// The file's verdict: 0 accepted, 64 refused with c.last_reject. Every frame is decoded and
// checked in the sampler's order of tests; the records of the mode are written on the way.
int64_t examine_file(Ctx& c, EngineBlock& eb);
