// The module's side of the wire formats: the request read through host_read, the response
// written through host_write.
#pragma once

#include "checked/checked.h"

// Request header fields, little-endian u32 at these offsets of header_buf.
constexpr int64_t REQUEST_MAGIC = 0x3154414B;   // "KAT1"
constexpr int64_t RESPONSE_MAGIC = 0x3147414B;  // "KAG1"
constexpr int64_t HEADER_IMAGE_LENGTH = 4;
constexpr int64_t HEADER_LOOP_LIMIT = 8;
constexpr int64_t HEADER_TIME_COUNT = 12;

// read_request's own result for a request followed by more input; a rejection like 64.
constexpr int64_t STATUS_INPUT_AFTER_REQUEST = 1;

// Reads exactly count bytes into area from offset 0; false when the input ends first.
// Every read asks for all that is still missing, so a part may arrive in pieces.
template <size_t N>
bool read_part(Ctx& c, uint8_t (&area)[N], int64_t count) {
    int64_t got = 0;
    while (got < count) {
        const int64_t n = c.host_read(area, got, c.sub(count, got));
        if (n == 0) return false;
        got = c.add(got, n);
    }
    return true;
}

// 0: one well-formed request read completely; 64: rejected; 1: a byte follows the request.
int64_t read_request(Ctx& c);
// Sends the response header, the FrameRecord at record_offset of timeline, and the canvas.
int64_t write_response(Ctx& c, int64_t record_offset);
