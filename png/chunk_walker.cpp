/*
 * Judges a palette's length alone, never its entries.
 */
#include "png/chunk_walker.h"

int64_t check_suggested_palette(Ctx& c, int64_t length) {
    // Zero divides by 3, so only the lower bound rejects it.
    if (length < 3 || length > 768 || c.rem(length, 3) != 0) return c.reject(Reason::plte_length);
    return STATUS_OK;
}
