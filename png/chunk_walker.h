// One pass over every chunk after IHDR: bounds, CRCs, the APNG order and numbering rules, and
// each frame handed on once its data are gathered. The sampler renders them through its target
// frame onto the canvas (walk_chunks, in frame/render_walk.cpp); the companion's engine shows
// them one after another.
#pragma once

#include "checked/checked.h"
#include "checked/context_block.h"
#include "png/chunk_iterator.h"
#include "png/frame_data.h"

// A PLTE length of 1 to 256 entries of 3 bytes (plte_length otherwise).
int64_t check_suggested_palette(Ctx& c, int64_t length);

namespace chunk_walk {

// The earliest data offset a chunk can have: its length and type after IHDR. So 0 never names
// an fcTL and can stand for "none yet".
constexpr int64_t FIRST_FCTL_DATA = FIRST_CHUNK_AFTER_IHDR + 8;
static_assert(FIRST_FCTL_DATA == 41 && FIRST_FCTL_DATA > 0, "0 is free to mean no fcTL");

enum IdatState : int64_t { NO_IDAT_YET = 0, IN_IDAT_RUN = 1, IDAT_RUN_ENDED = 2 };

// The walk itself. Sink decides what becomes of each frame once its data are gathered
// (Sink::render), sees each chunk as it is reached (Sink::on_chunk: the offset of its length
// field) and the acTL once accepted (Sink::on_actl: its data offset), and judges the PLTE
// length (Sink::check_plte) and any tRNS (Sink::check_trns), whose rules depend on the pixel
// formats the sink takes.
template <class Sink>
struct ChunkWalker {
    Ctx& c;
    Sink& sink;
    ChunkIterator chunk{FIRST_CHUNK_AFTER_IHDR};
    int64_t actl_seen = 0;
    int64_t plte_seen = 0;
    int64_t idat_state = NO_IDAT_YET;
    int64_t frame_fctl = 0;  // a real fcTL data offset is at least FIRST_FCTL_DATA
    int64_t frames_started = 0;
    int64_t next_sequence = 0;  // shared by fcTL and fdAT
    int64_t fdat_allowed = 0;

    int64_t render_gathered_frame() { return sink.render(c, frame_fctl, c.sub(frames_started, 1)); }

    int64_t on_actl() {
        if (actl_seen == 1) return c.reject(Reason::actl_repeated);
        // An IDAT is accepted only after an acTL, so with an IDAT seen the test above has
        // already rejected this chunk as a second acTL.
        c.trap_if(idat_state != NO_IDAT_YET);
        if (chunk.length != 8) return c.reject(Reason::actl_length);
        if (read_u32_be(c, chunk.data) != c.cb.frame_count) return c.reject(Reason::actl_frame_count);
        actl_seen = 1;
        sink.on_actl(chunk.data);
        return STATUS_OK;
    }

    int64_t on_fctl() {
        if (actl_seen == 0) return c.reject(Reason::fctl_before_actl);
        if (chunk.length != 26) return c.reject(Reason::fctl_length);
        if (read_u32_be(c, chunk.data) != next_sequence) return c.reject(Reason::sequence_number);
        if (idat_state != NO_IDAT_YET) {
            // The frame gathered so far (or the default image) is complete.
            if (render_gathered_frame() != 0) return STATUS_REJECT;
            fdat_allowed = 1;
        } else {
            if (frame_fctl != 0) return c.reject(Reason::fctl_repeated_before_idat);
            if (read_u32_be(c, c.add(chunk.data, 4)) != c.cb.canvas_width ||
                read_u32_be(c, c.add(chunk.data, 8)) != c.cb.canvas_height)
                return c.reject(Reason::first_fctl_size);
        }
        frame_fctl = chunk.data;
        frames_started = c.add(frames_started, 1);
        next_sequence = c.add(next_sequence, 1);
        return STATUS_OK;
    }

    int64_t on_idat() {
        if (actl_seen == 0) return c.reject(Reason::idat_before_actl);
        if (idat_state == IDAT_RUN_ENDED) return c.reject(Reason::idat_not_consecutive);
        if (append_frame_data(c, chunk.data, chunk.length) != 0) return STATUS_REJECT;
        idat_state = IN_IDAT_RUN;
        return STATUS_OK;
    }

    int64_t on_fdat() {
        if (fdat_allowed == 0) return c.reject(Reason::fdat_before_fctl);
        if (chunk.length < 4) return c.reject(Reason::fdat_length);
        if (read_u32_be(c, chunk.data) != next_sequence) return c.reject(Reason::sequence_number);
        if (append_frame_data(c, c.add(chunk.data, 4), c.sub(chunk.length, 4)) != 0)
            return STATUS_REJECT;
        next_sequence = c.add(next_sequence, 1);
        return STATUS_OK;
    }

    int64_t on_iend() {
        if (chunk.length != 0) return c.reject(Reason::iend_length);
        if (c.add(chunk.data, 4) != c.cb.image_length) return c.reject(Reason::iend_not_last);
        if (frames_started != c.cb.frame_count) return c.reject(Reason::iend_frame_count);
        if (idat_state == NO_IDAT_YET) return c.reject(Reason::no_idat);
        return render_gathered_frame();
    }

    int64_t on_plte() {
        if (plte_seen == 1) return c.reject(Reason::plte_repeated);
        if (idat_state != NO_IDAT_YET) return c.reject(Reason::plte_after_idat);
        if (sink.check_plte(c, chunk.data, chunk.length) != 0) return STATUS_REJECT;
        plte_seen = 1;
        return STATUS_OK;
    }

    int64_t type_byte(int64_t k) { return c.get8(c.cb.image_bytes, c.add(c.add(chunk.pos, 4), k)); }

    int64_t walk() {
        c.cb.pixel_budget = PIXEL_BUDGET;
        for (;;) {
            if (!chunk.read_header(c)) return c.reject(Reason::chunk_header_past_end);
            sink.on_chunk(chunk.pos);
            if (!chunk.fits(c)) return c.reject(Reason::chunk_data_past_end);
            if (check_chunk_crc(c, c.add(chunk.pos, 4), chunk.crc) != 0) return STATUS_REJECT;

            const bool is_idat = chunk.type == chunk_type_code("IDAT");
            if (idat_state == IN_IDAT_RUN && !is_idat) idat_state = IDAT_RUN_ENDED;

            int64_t status = STATUS_OK;
            if (chunk.type == chunk_type_code("acTL")) status = on_actl();
            else if (chunk.type == chunk_type_code("fcTL")) status = on_fctl();
            else if (is_idat) status = on_idat();
            else if (chunk.type == chunk_type_code("fdAT")) status = on_fdat();
            else if (chunk.type == chunk_type_code("IEND")) return on_iend();
            else if (chunk.type == chunk_type_code("PLTE")) status = on_plte();
            if (status != 0) return STATUS_REJECT;

            // Critical chunks (bit 5 of the first byte clear) other than IDAT and PLTE.
            if ((type_byte(0) & 32) == 0 && !is_idat && chunk.type != chunk_type_code("PLTE"))
                return c.reject(Reason::unknown_critical_chunk);
            if (chunk.type == chunk_type_code("tRNS") &&
                sink.check_trns(c, chunk.data, chunk.length, idat_state != NO_IDAT_YET, plte_seen == 1) != 0)
                return STATUS_REJECT;
            for (int64_t k = 0; k < 4; ++k) {
                const int64_t letter = type_byte(k) & 0xDF;
                if (letter < 65 || letter > 90) return c.reject(Reason::chunk_type_letters);
            }
            chunk.advance();
        }
    }
};

}  // namespace chunk_walk

template <class Sink>
int64_t walk_chunks_with(Ctx& c, Sink& sink) {
    chunk_walk::ChunkWalker<Sink> walker{c, sink};
    return walker.walk();
}
