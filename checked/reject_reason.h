// Why the module refused a request. The sampler's image keeps the value only in a local and
// never reports it; the host library lets tests assert the exact reason of a rejection, and the
// companion's engine answers it (with a sentence for people, engine/reason_text.cpp). The last
// group is told apart by the engine only: for the sampler those files are png_signature,
// pixel_format or no_frames.
#pragma once

#include <stdint.h>

#define APNG_REJECT_REASONS(X) \
    X(none, 0) \
    /* request framing */ \
    X(request_header_short, 1) \
    X(request_magic, 2) \
    X(image_length_too_large, 3) \
    X(time_count_too_large, 4) \
    X(image_short, 5) \
    X(times_short, 6) \
    X(input_after_request, 7) \
    X(time_count_not_one, 8) \
    /* PNG signature and IHDR */ \
    X(png_too_short, 9) \
    X(png_signature, 10) \
    X(ihdr_length, 11) \
    X(ihdr_type, 12) \
    X(ihdr_crc, 13) \
    X(canvas_size, 14) \
    X(pixel_format, 15) \
    /* timeline and frame selection */ \
    X(too_many_frames, 16) \
    X(no_frames, 17) \
    X(time_not_finite, 18) \
    X(next_change_not_finite, 19) \
    /* chunk walk */ \
    X(chunk_header_past_end, 20) \
    X(chunk_data_past_end, 21) \
    X(chunk_crc, 22) \
    X(actl_repeated, 23) \
    X(actl_length, 24) \
    X(actl_frame_count, 25) \
    X(fctl_before_actl, 26) \
    X(fctl_length, 27) \
    X(sequence_number, 28) \
    X(fctl_repeated_before_idat, 29) \
    X(first_fctl_size, 30) \
    X(idat_before_actl, 31) \
    X(idat_not_consecutive, 32) \
    X(fdat_before_fctl, 33) \
    X(fdat_length, 34) \
    X(iend_length, 35) \
    X(iend_not_last, 36) \
    X(iend_frame_count, 37) \
    X(no_idat, 38) \
    X(plte_repeated, 39) \
    X(plte_after_idat, 40) \
    X(plte_length, 41) \
    X(unknown_critical_chunk, 42) \
    X(trns_chunk, 43) \
    X(chunk_type_letters, 44) \
    /* frame setup */ \
    X(frame_data_too_long, 45) \
    X(frame_ops, 46) \
    X(frame_region, 47) \
    X(pixel_budget, 48) \
    /* zlib stream */ \
    X(zlib_length, 49) \
    X(expected_size, 50) \
    X(zlib_method, 51) \
    X(zlib_window, 52) \
    X(zlib_dictionary, 53) \
    X(zlib_check, 54) \
    X(too_many_blocks, 55) \
    X(block_header_short, 56) \
    X(block_type, 57) \
    X(stored_length_short, 58) \
    X(stored_length_mismatch, 59) \
    X(stored_too_long, 60) \
    X(stored_past_trailer, 61) \
    X(dynamic_counts, 62) \
    X(code_length_code_short, 63) \
    /* 64 stays unused, so that every number after it keeps its meaning in stored answers */ \
    X(code_length_symbol, 65) \
    X(repeat_without_previous, 66) \
    X(repeat_too_long, 67) \
    X(no_end_of_block_code, 68) \
    X(huffman_oversubscribed, 69) \
    X(huffman_incomplete, 70) \
    X(block_data_short, 71) \
    X(bad_symbol, 72) \
    X(output_full, 73) \
    X(bad_length, 74) \
    X(length_too_long, 75) \
    X(bad_distance, 76) \
    X(distance_too_far, 77) \
    X(spare_bytes_before_trailer, 78) \
    X(output_short, 79) \
    X(adler32, 80) \
    /* compositing */ \
    X(compose_canvas, 81) \
    X(compose_offsets, 82) \
    X(compose_region, 83) \
    X(compose_ops, 84) \
    X(compose_size, 85) \
    X(filter_type, 86) \
    /* what the file is, as the companion's engine tells it */ \
    X(empty_file, 87) \
    X(gif_file, 88) \
    X(jpeg_file, 89) \
    X(webp_file, 90) \
    X(mng_file, 91) \
    X(iso_media_file, 92) \
    X(png_signature_text_mode, 93) \
    X(still_png, 94) \
    X(colour_type_invalid, 95) \
    X(bit_depth_invalid, 96) \
    X(compression_method, 97) \
    X(filter_method, 98) \
    X(interlace_method, 99) \
    X(palette_image, 100) \
    X(greyscale_image, 101) \
    X(rgb_image, 102) \
    X(grey_alpha_image, 103) \
    X(rgba16_image, 104) \
    X(interlaced_image, 105) \
    /* the other pixel formats, as the engine takes them */ \
    X(plte_missing, 106) \
    X(plte_forbidden, 107) \
    X(plte_too_many_entries, 108) \
    X(trns_repeated, 109) \
    X(trns_after_idat, 110) \
    X(trns_before_plte, 111) \
    X(trns_length, 112) \
    X(palette_index, 113) \
    X(frame_rows_too_large, 114) \
    /* the engine's request framing */ \
    X(request_mode, 115) \
    X(request_flags, 116)

// The numbers are the ones the engine answers (and stored answers hold): a reason keeps its
// number for good, and a retired one leaves its number unused.
enum class Reason : int64_t {
#define APNG_REASON_ENUMERATOR(name, number) name = number,
    APNG_REJECT_REASONS(APNG_REASON_ENUMERATOR)
#undef APNG_REASON_ENUMERATOR
};

// Every reason, in the order of the list above.
constexpr Reason ALL_REASONS[] = {
#define APNG_REASON_ELEMENT(name, number) Reason::name,
    APNG_REJECT_REASONS(APNG_REASON_ELEMENT)
#undef APNG_REASON_ELEMENT
};
constexpr int64_t REASON_COUNT = sizeof ALL_REASONS / sizeof ALL_REASONS[0];

// The list's numbers rise, so no two reasons share one.
constexpr bool reason_numbers_rise() {
    for (int64_t i = 1; i < REASON_COUNT; ++i)
        if (static_cast<int64_t>(ALL_REASONS[i]) <= static_cast<int64_t>(ALL_REASONS[i - 1])) return false;
    return true;
}
static_assert(reason_numbers_rise(), "two reasons share a number, or the list is out of order");
static_assert(static_cast<int64_t>(ALL_REASONS[0]) == 0, "none is 0: the engine's answer of an accepted file");

// The reason's name as it is written in the list above ("chunk_crc").
inline const char* reason_name(Reason r) {
    switch (r) {
#define APNG_REASON_NAME(name, number) \
    case Reason::name:                 \
        return #name;
        APNG_REJECT_REASONS(APNG_REASON_NAME)
#undef APNG_REASON_NAME
    }
    return "unknown";
}
