/*
 * Turns a rejection reason into the bytes of a readable message in eb.message. format_reason
 * drives it: a writer starting at offset 0 copies the reason's name, then walks the constant
 * sentence that a switch picks for the reason, replacing placeholders as it meets them. Their text
 * comes from state that must still describe the failure when the message is made: chunk_index,
 * chunk_offset and frame_index in eb, and the file's bytes in c.cb.image_bytes. Writes go through
 * the checked context, so a message that outgrows its area traps instead of being cut. The caller
 * gets two lengths, because the text has no terminator.
 */
#include "engine/reason_text.h"

#include "png/png_header.h"

// The result points to a string constant, so it stays valid for the whole run and nobody frees it.
// Placeholders are still in it; a caller that shows the text must pass it through
// MessageWriter::sentence first. A sentence may use {chunk} only if eb.chunk_offset points at a
// chunk whose type bytes can be read, and {frame} only if eb.frame_index is set for the failure.
const char* reason_sentence(Reason r) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new Reason that has no sentence yet.
    switch (r) {
        case Reason::none: return "accepted";
        // The request framing: faults of the caller, not of the file.
        case Reason::request_header_short: return "the request ends inside its 16-byte header";
        case Reason::request_magic: return "the request does not start with the request magic";
        case Reason::image_length_too_large:
            return "the file is larger than 16 MiB (16,777,216 bytes), the most the sampler reads";
        case Reason::time_count_too_large: return "the request carries more than one time";
        case Reason::image_short: return "the request ends before the last byte of its file";
        case Reason::times_short: return "the request ends inside its time";
        case Reason::input_after_request: return "more input follows the request";
        // More than one time has its own reason, time_count_too_large, so this sentence speaks of
        // none at all.
        case Reason::time_count_not_one: return "the request carries no time";
        // Signature and IHDR.
        case Reason::png_too_short: return "the file is cut short: it ends before the end of its IHDR chunk";
        case Reason::png_signature: return "not a PNG file: it does not start with the PNG signature";
        case Reason::ihdr_length: return "the PNG header is damaged: the IHDR chunk is not 13 bytes long";
        case Reason::ihdr_type: return "the PNG header is damaged: the first chunk is not IHDR";
        case Reason::ihdr_crc: return "the CRC of the IHDR chunk is wrong: the file is damaged";
        case Reason::canvas_size:
            return "the canvas is empty or more than 2048 pixels wide or high, the largest the sampler takes";
        case Reason::pixel_format:
            // The general form of the rule; palette_image to interlaced_image further down say
            // which kind of image was found instead.
            return "the pixels are not 8-bit RGBA without interlacing, the only kind the sampler takes";
        // Timeline and frame selection.
        case Reason::too_many_frames: return "the file has more than 65,536 frames, the most the sampler takes";
        case Reason::no_frames: return "the file has an acTL chunk but no frame: there is no fcTL chunk";
        case Reason::time_not_finite: return "the time is not a finite number";
        case Reason::next_change_not_finite: return "the time is so large that the next change is past every number";
        // The chunk walk.
        case Reason::chunk_header_past_end:
            // The placeholder stands for the chunk before the broken one. The broken chunk's
            // header is incomplete, so its type could not be read for the message.
            return "the file is cut short: it ends inside the header of the chunk after {chunk}";
        case Reason::chunk_data_past_end: return "the file is cut short: it ends inside {chunk}";
        case Reason::chunk_crc: return "the CRC of {chunk} is wrong: the file is damaged";
        case Reason::actl_repeated: return "a second acTL chunk: {chunk}";
        case Reason::actl_length: return "the acTL chunk, {chunk}, is not 8 bytes long";
        case Reason::actl_frame_count: return "the acTL chunk, {chunk}, counts a different number of frames than there are fcTL chunks";
        case Reason::fctl_before_actl: return "{chunk} comes before the acTL chunk, which must come first";
        case Reason::fctl_length: return "{chunk} is not 26 bytes long, the length of an fcTL chunk";
        case Reason::sequence_number:
            return "{chunk} has the wrong sequence number: the fcTL and fdAT chunks must count 0, 1, 2 and so on";
        case Reason::fctl_repeated_before_idat: return "a second fcTL chunk before the image data: {chunk}";
        case Reason::first_fctl_size: return "the first frame, {chunk}, is not the size of the canvas";
        case Reason::idat_before_actl: return "the image data, {chunk}, comes before the acTL chunk";
        case Reason::idat_not_consecutive: return "the IDAT chunks are not one run: another chunk comes before {chunk}";
        case Reason::fdat_before_fctl: return "{chunk} holds frame data before any frame after the first has its fcTL";
        case Reason::fdat_length: return "{chunk} is shorter than 4 bytes, too short for an fdAT chunk";
        case Reason::iend_length: return "the IEND chunk, {chunk}, is not empty";
        case Reason::iend_not_last: return "bytes follow the IEND chunk, {chunk}";
        case Reason::iend_frame_count: return "the frames at the IEND chunk, {chunk}, are not the frames the timeline counted";
        case Reason::no_idat: return "the file has no IDAT chunk: there is no image data";
        case Reason::plte_repeated: return "a second PLTE chunk: {chunk}";
        case Reason::plte_after_idat: return "the PLTE chunk, {chunk}, comes after the image data";
        case Reason::plte_length: return "the PLTE chunk, {chunk}, is not 1 to 256 colours of 3 bytes";
        case Reason::unknown_critical_chunk: return "{chunk} is a critical chunk the sampler does not know";
        case Reason::trns_chunk: return "{chunk} is a tRNS chunk, which an image with an alpha channel may not have";
        case Reason::chunk_type_letters: return "the type of {chunk} is not four ASCII letters";
        // Frame setup.
        case Reason::frame_data_too_long: return "the compressed data of {frame} is larger than 16 MiB";
        case Reason::frame_ops: return "{frame} has a dispose or blend op that APNG does not define";
        case Reason::frame_region: return "{frame} is empty or reaches outside the canvas";
        case Reason::pixel_budget:
            // The budget counts pixels over all frames so far, not per frame: 4 x 2048 x 2048 =
            // 16,777,216. The frame named is the one at which the running total went over, which
            // may itself be small.
            return "the frames up to {frame} have more than 16,777,216 pixels in all (four frames of 2048 x 2048), the most the sampler decodes";
        // The zlib stream.
        case Reason::zlib_length: return "the image data of {frame} is too short to be a zlib stream";
        case Reason::expected_size: return "{frame} is larger than the sampler's frame buffer";
        case Reason::zlib_method: return "the image data of {frame} is not a zlib stream of DEFLATE data";
        case Reason::zlib_window: return "the zlib stream of {frame} names a window larger than 32 KiB";
        case Reason::zlib_dictionary: return "the zlib stream of {frame} asks for a preset dictionary, which PNG does not allow";
        case Reason::zlib_check: return "the zlib header of {frame} fails its check bits: the data is damaged";
        case Reason::too_many_blocks: return "the DEFLATE data of {frame} has more than 65,536 blocks";
        case Reason::block_header_short: return "the DEFLATE data of {frame} ends inside a block header";
        case Reason::block_type: return "the DEFLATE data of {frame} has a block of the reserved type 3";
        case Reason::stored_length_short: return "the DEFLATE data of {frame} ends inside the length of a stored block";
        case Reason::stored_length_mismatch: return "the DEFLATE data of {frame} has a stored block whose two lengths disagree";
        case Reason::stored_too_long: return "a stored block of {frame} holds more bytes than the frame's rows";
        case Reason::stored_past_trailer: return "a stored block of {frame} runs into the zlib checksum";
        case Reason::dynamic_counts: return "the DEFLATE data of {frame} has a block header with impossible code counts";
        case Reason::code_length_code_short: return "the DEFLATE data of {frame} ends inside a block's code-length code";
        case Reason::code_length_symbol: return "the DEFLATE data of {frame} has code lengths that do not decode or are cut short";
        case Reason::repeat_without_previous: return "the DEFLATE data of {frame} repeats a code length before any is given";
        case Reason::repeat_too_long: return "the DEFLATE data of {frame} repeats code lengths past the end of the table";
        case Reason::no_end_of_block_code: return "the DEFLATE data of {frame} has a block without an end-of-block code";
        case Reason::huffman_oversubscribed: return "the DEFLATE data of {frame} has an over-subscribed Huffman code";
        case Reason::huffman_incomplete: return "the DEFLATE data of {frame} has an incomplete Huffman code";
        case Reason::block_data_short: return "the DEFLATE data of {frame} ends inside a block";
        case Reason::bad_symbol: return "the DEFLATE data of {frame} ends inside a code, or has a code its table does not define";
        // Data past the last row has a reason for each way it is noticed: stored_too_long for a
        // stored block, length_too_long for a copy, and this one. The opposite case, too few
        // bytes, is output_short.
        case Reason::output_full: return "the DEFLATE data of {frame} goes on after the frame's last row";
        case Reason::bad_length: return "the DEFLATE data of {frame} has a length code that is invalid or cut short";
        case Reason::length_too_long: return "the DEFLATE data of {frame} copies past the frame's last row";
        case Reason::bad_distance: return "the DEFLATE data of {frame} has a distance code that is invalid or cut short";
        case Reason::distance_too_far:
            return "the DEFLATE data of {frame} refers further back than its data or its window reaches";
        case Reason::spare_bytes_before_trailer:
            return "the zlib stream of {frame} has bytes between its DEFLATE data and its checksum";
        case Reason::output_short: return "the image data of {frame} ends before the frame's last row";
        case Reason::adler32: return "the zlib checksum (Adler-32) of {frame} is wrong: the data is damaged";
        // Compositing: what the walk proved before; a fault of the program if ever seen.
        case Reason::compose_canvas: return "{frame} cannot be drawn: the canvas size is out of range";
        case Reason::compose_offsets: return "{frame} cannot be drawn: its offsets are out of range";
        case Reason::compose_region: return "{frame} cannot be drawn: its region leaves the canvas";
        case Reason::compose_ops: return "{frame} cannot be drawn: its ops are out of range";
        case Reason::compose_size: return "{frame} cannot be drawn: its rows are not the size its region needs";
        case Reason::filter_type: return "{frame} has a row whose filter type is not 0 to 4";
        // What the file is.
        case Reason::empty_file: return "the file is empty";
        case Reason::gif_file: return "not a PNG file: it starts like a GIF; convert it to an animated PNG first";
        case Reason::jpeg_file: return "not a PNG file: it starts like a JPEG image";
        case Reason::webp_file: return "not a PNG file: it starts like a WebP image; convert it to an animated PNG first";
        case Reason::mng_file: return "not a PNG file: it is an MNG animation; convert it to an animated PNG first";
        case Reason::iso_media_file: return "not a PNG file: it starts like an ISO media file (AVIF, HEIF or MP4)";
        case Reason::png_signature_text_mode:
            return "the PNG signature is damaged as a text-mode transfer damages it (line ends or the high bit changed): copy the file again in binary mode";
        case Reason::still_png: return "a still PNG: there is no acTL chunk, so there is no animation";
        case Reason::colour_type_invalid: return "the IHDR chunk gives a colour type that PNG does not define";
        case Reason::bit_depth_invalid: return "the IHDR chunk gives a bit depth that PNG does not allow with its colour type";
        case Reason::compression_method: return "the IHDR chunk names a compression method other than 0, the only one PNG defines";
        case Reason::filter_method: return "the IHDR chunk names a filter method other than 0, the only one PNG defines";
        case Reason::interlace_method: return "the IHDR chunk names an interlace method other than 0 or 1";
        case Reason::palette_image: return "a palette image: the sampler takes 8-bit RGBA only";
        case Reason::greyscale_image: return "a greyscale image: the sampler takes 8-bit RGBA only";
        case Reason::rgb_image: return "an RGB image without alpha: the sampler takes 8-bit RGBA only";
        case Reason::grey_alpha_image: return "a greyscale image with alpha: the sampler takes 8-bit RGBA only";
        case Reason::rgba16_image: return "a 16-bit RGBA image: the sampler takes 8-bit RGBA only";
        case Reason::interlaced_image: return "an interlaced (Adam7) image: the sampler takes images without interlacing only";
        // The other pixel formats.
        case Reason::plte_missing: return "a palette image without a PLTE chunk before its image data";
        case Reason::plte_forbidden: return "{chunk} is a PLTE chunk, which a greyscale image may not have";
        // The limit follows from the bit depth: at depth 4 an index runs from 0 to 15, so 16
        // colours are the most that pixels can reach.
        case Reason::plte_too_many_entries: return "the PLTE chunk, {chunk}, has more colours than the bit depth can index";
        case Reason::trns_repeated: return "a second tRNS chunk: {chunk}";
        case Reason::trns_after_idat: return "the tRNS chunk, {chunk}, comes after the image data";
        case Reason::trns_before_plte: return "the tRNS chunk, {chunk}, comes before the PLTE chunk";
        case Reason::trns_length: return "the tRNS chunk, {chunk}, is not the length its colour type gives";
        case Reason::palette_index: return "{frame} has a pixel whose palette index is past the last PLTE colour";
        case Reason::request_mode: return "the engine request asks for a mode it does not have";
        case Reason::request_flags: return "the engine request sets a flag it does not have";
        case Reason::frame_rows_too_large:
            // The figure is the filtered size of a full 2048 x 2048 frame of 8-bit RGBA: 2048 rows
            // of 1 filter byte and 8192 pixel bytes, 2048 x 8193 = 16,779,264. At 16 bits a sample
            // an RGBA pixel takes 8 bytes, so about half as many pixels fit. If the limit changes,
            // this text must change with it.
            return "the rows of {frame} take more than 16,779,264 bytes decompressed, the most the engine holds (a 16-bit frame of about 2 million pixels)";
    }
    // Reached when r holds a number that matches none of the cases, so the caller still gets a
    // valid string and not a null pointer.
    return "an unknown reason";
}

namespace {

// Appends to eb.message from `at`; the area's accessor traps on an overflow, which the
// longest sentence with the longest context is tested not to reach.
struct MessageWriter {
    // Gives the checked arithmetic, the traps and, through c.cb.image_bytes, the file bytes that
    // chunk() quotes.
    Ctx& c;
    // Both source and target: the chunk and frame fields are read from it while its message area
    // is written.
    EngineBlock& eb;
    // Offset of the next byte to write. As the writer starts at 0, it is also the length of the
    // message so far, which format_reason relies on.
    int64_t at;

    // The store comes before the step, so at moves on only once the byte is in the area.
    void put(int64_t byte) {
        c.put8(eb.message, at, byte);
        at = c.add(at, 1);
    }
    // Copies up to the terminating NUL but not the NUL itself. Braces get no special treatment
    // here, so use sentence() for text with placeholders.
    void text(const char* s) {
        // The cast keeps a byte of 128 or more from turning negative where char is signed.
        for (; *s != 0; ++s) put(static_cast<uint8_t>(*s));
    }
    // Writes v in base 10 without leading zeros or separators. Division yields the last digit
    // first, so the digits are collected in a buffer and written out backwards: 1234 is stored as
    // 4, 3, 2, 1.
    void decimal(int64_t v) {
        // For a negative v the remainder would be negative too, giving characters below '0'.
        c.trap_if(v < 0);
        // The largest int64_t, 9,223,372,036,854,775,807, has 19 digits, so 20 places are enough.
        char digits[20];
        int64_t n = 0;
        // The body runs once before the test, so that 0 is written as "0" and not as nothing.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put(static_cast<uint8_t>(digits[--n]));
    }
    // "chunk 7 (fdAT, at byte 1234)"; a type that is not four letters appears in hexadecimal.
    void chunk() {
        text("chunk ");
        decimal(eb.chunk_index);
        text(" (");
        // chunk_offset points at the chunk's 4-byte length field, so the type starts 4 bytes
        // later. The value as one number serves the hexadecimal form.
        const int64_t type = read_u32_be(c, c.add(eb.chunk_offset, 4));
        bool letters = true;
        for (int64_t k = 0; k < 4; ++k) {
            // Clearing bit 0x20 folds lower case onto upper case, so one range test covers both:
            // 'f' (0x66) becomes 0x46, 'F'. Bit 0x80 is kept, so a byte such as 0xC1 still fails
            // the test.
            const int64_t letter = c.get8(c.cb.image_bytes, c.add(eb.chunk_offset, c.add(4, k))) & 0xDF;
            if (letter < 65 || letter > 90) letters = false;
        }
        if (letters) {
            // Writes the bytes as they are in the file, not the folded ones, because the case of a
            // chunk type's letters carries meaning in PNG.
            for (int64_t k = 0; k < 4; ++k) put(c.get8(c.cb.image_bytes, c.add(eb.chunk_offset, c.add(4, k))));
        } else {
            text("type 0x");
            // Takes four bits at a time from the top, from shift 28 down to 0, so exactly eight
            // digits appear and leading zeros stay: 0x00414243 gives "00414243".
            for (int64_t shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[c.shr(static_cast<uint64_t>(type), shift) & 15]);
        }
        text(", at byte ");
        // This is the position of the length field, where the chunk begins, not of its type or
        // data.
        decimal(eb.chunk_offset);
        put(')');
    }
    void frame() {
        // This test comes before the negative case below, which would otherwise be free to print
        // the default image's index as a frame number.
        if (eb.frame_index == ENGINE_DEFAULT_IMAGE) {
            text("the default image");
        } else {
            text("frame ");
            // decimal() traps on a negative number. Any other negative index is therefore written
            // as 0, so that making the message does not itself trap.
            decimal(eb.frame_index < 0 ? 0 : eb.frame_index);
        }
    }
    // The sentence with {chunk} and {frame} filled in; any other brace is copied as it is.
    void sentence(const char* s) {
        // One pass from left to right. Filled-in text goes straight to the message and is not
        // scanned again, so nothing in it can be taken for a placeholder.
        while (*s != 0) {
            if (starts(s, "{chunk}")) {
                chunk();
                // "{chunk}" is 7 characters with its braces, and so is "{frame}" below. A
                // placeholder of another length needs its own step.
                s += 7;
            } else if (starts(s, "{frame}")) {
                frame();
                s += 7;
            } else {
                // A '{' that opens neither placeholder also lands here, and the scan goes on with
                // the character after it.
                put(static_cast<uint8_t>(*s));
                ++s;
            }
        }
    }
    // s may be shorter than prefix: its NUL differs from the prefix character at that place, so
    // the comparison stops there and does not read past the end.
    static bool starts(const char* s, const char* prefix) {
        for (; *prefix != 0; ++s, ++prefix)
            if (*s != *prefix) return false;
        return true;
    }
};

}  // namespace

// Name and sentence lie back to back in eb.message with no separator or NUL, so a reader splits
// them by the lengths: the name is at 0, the sentence at name_length. Each call overwrites the
// message from its start. Call it before the chunk and frame fields of eb are reused.
void format_reason(Ctx& c, EngineBlock& eb, Reason r, int64_t& name_length, int64_t& sentence_length) {
    MessageWriter w{c, eb, 0};
    // The name is copied literally; only the sentence has its placeholders filled in.
    w.text(reason_name(r));
    // Must be taken before the sentence is written, while the offset still equals the name's
    // length.
    name_length = w.at;
    w.sentence(reason_sentence(r));
    // The length after filling in, not that of the constant. For Reason::none, whose sentence
    // "accepted" has no placeholder, it is 8 whatever the name's length.
    sentence_length = c.sub(w.at, name_length);
}
