// One pass over every chunk after IHDR: bounds, CRCs, the APNG order and numbering rules, and
// the rendering of every frame, through the target frame onto the canvas.
#pragma once

#include "checked/checked.h"

int64_t walk_chunks(Ctx& c, int64_t target_frame);
