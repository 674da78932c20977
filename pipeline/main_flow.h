// The module's top level: one request from reading to response.
#pragma once

#include "checked/checked.h"

// 0: the response was written to the output stream; 64: the request was rejected.
int64_t module_main(Ctx& c);
