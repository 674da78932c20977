// Why the module refused a request. The sampler's image keeps the value only in a local and
// never reports it; the host library lets tests assert the exact reason of a rejection, and the
// companion's engine answers it (with a sentence for people, engine/reason_text.cpp). The last
// group is told apart by the engine only: for the sampler those files are png_signature,
// pixel_format or no_frames.
#pragma once

#include <stdint.h>

#define APNG_REJECT_REASONS(X) \
    X(none) \
    /* request framing */ \
    X(request_header_short) \
    X(request_magic) \
    X(image_length_too_large) \
    X(time_count_too_large) \
    X(image_short) \
    X(times_short) \
    X(input_after_request) \
    X(time_count_not_one) \
    /* PNG signature and IHDR */ \
    X(png_too_short) \
    X(png_signature) \
    X(ihdr_length) \
    X(ihdr_type) \
    X(ihdr_crc) \
    X(canvas_size) \
    X(pixel_format) \
    /* timeline and frame selection */ \
    X(too_many_frames) \
    X(no_frames) \
    X(time_not_finite) \
    X(next_change_not_finite) \
    /* chunk walk */ \
    X(chunk_header_past_end) \
    X(chunk_data_past_end) \
    X(chunk_crc) \
    X(actl_repeated) \
    X(actl_length) \
    X(actl_frame_count) \
    X(fctl_before_actl) \
    X(fctl_length) \
    X(sequence_number) \
    X(fctl_repeated_before_idat) \
    X(first_fctl_size) \
    X(idat_before_actl) \
    X(idat_not_consecutive) \
    X(fdat_before_fctl) \
    X(fdat_length) \
    X(iend_length) \
    X(iend_not_last) \
    X(iend_frame_count) \
    X(no_idat) \
    X(plte_repeated) \
    X(plte_after_idat) \
    X(plte_length) \
    X(unknown_critical_chunk) \
    X(trns_chunk) \
    X(chunk_type_letters) \
    /* frame setup */ \
    X(frame_data_too_long) \
    X(frame_ops) \
    X(frame_region) \
    X(pixel_budget) \
    /* zlib stream */ \
    X(zlib_length) \
    X(expected_size) \
    X(zlib_method) \
    X(zlib_window) \
    X(zlib_dictionary) \
    X(zlib_check) \
    X(too_many_blocks) \
    X(block_header_short) \
    X(block_type) \
    X(stored_length_short) \
    X(stored_length_mismatch) \
    X(stored_too_long) \
    X(stored_past_trailer) \
    X(dynamic_counts) \
    X(code_length_code_short) \
    X(code_length_code) \
    X(code_length_symbol) \
    X(repeat_without_previous) \
    X(repeat_too_long) \
    X(no_end_of_block_code) \
    X(huffman_oversubscribed) \
    X(huffman_incomplete) \
    X(block_data_short) \
    X(bad_symbol) \
    X(output_full) \
    X(bad_length) \
    X(length_too_long) \
    X(bad_distance) \
    X(distance_too_far) \
    X(spare_bytes_before_trailer) \
    X(output_short) \
    X(adler32) \
    /* compositing */ \
    X(compose_canvas) \
    X(compose_offsets) \
    X(compose_region) \
    X(compose_ops) \
    X(compose_size) \
    X(filter_type) \
    /* what the file is, as the companion's engine tells it */ \
    X(empty_file) \
    X(gif_file) \
    X(jpeg_file) \
    X(webp_file) \
    X(mng_file) \
    X(iso_media_file) \
    X(png_signature_text_mode) \
    X(still_png) \
    X(colour_type_invalid) \
    X(bit_depth_invalid) \
    X(compression_method) \
    X(filter_method) \
    X(interlace_method) \
    X(palette_image) \
    X(greyscale_image) \
    X(rgb_image) \
    X(grey_alpha_image) \
    X(rgba16_image) \
    X(interlaced_image) \
    /* the other pixel formats, as the engine takes them */ \
    X(plte_missing) \
    X(plte_forbidden) \
    X(plte_too_many_entries) \
    X(trns_repeated) \
    X(trns_after_idat) \
    X(trns_before_plte) \
    X(trns_length) \
    X(palette_index) \
    X(frame_rows_too_large) \
    /* the engine's request framing */ \
    X(request_mode) \
    X(request_flags)

enum class Reason : int64_t {
#define APNG_REASON_ENUMERATOR(name) name,
    APNG_REJECT_REASONS(APNG_REASON_ENUMERATOR)
#undef APNG_REASON_ENUMERATOR
};

// How many reasons there are; their values are 0 to REASON_COUNT - 1.
#define APNG_REASON_ONE(name) +1
constexpr int64_t REASON_COUNT = 0 APNG_REJECT_REASONS(APNG_REASON_ONE);
#undef APNG_REASON_ONE

// The reason's name as it is written in the list above ("chunk_crc").
inline const char* reason_name(Reason r) {
    switch (r) {
#define APNG_REASON_NAME(name) \
    case Reason::name:         \
        return #name;
        APNG_REJECT_REASONS(APNG_REASON_NAME)
#undef APNG_REASON_NAME
    }
    return "unknown";
}
