// Match copies of the table-driven decoder: words, 16- or 32-byte chunks, or a period held in
// a register, into room that extends past the match's end.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include <stdint.h>

namespace {

// How far past a match's end its copy may write (the room the callers leave behind the output).
constexpr int64_t COPY_OVERSHOOT = 64;

// Unaligned 16- and 32-byte chunks that may alias any bytes; copying one is a single load and
// store (the 32-byte one only in code built for AVX2).
typedef uint8_t Chunk16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint8_t Chunk32 __attribute__((vector_size(32), aligned(1), may_alias));
typedef uint32_t Period16 __attribute__((vector_size(16)));

template <int64_t Width>
[[gnu::always_inline]] inline void copy_chunk(uint8_t* dst, const uint8_t* src) {
    if constexpr (Width == 32)
        *reinterpret_cast<Chunk32*>(dst) = *reinterpret_cast<const Chunk32*>(src);
    else
        *reinterpret_cast<Chunk16*>(dst) = *reinterpret_cast<const Chunk16*>(src);
}

typedef uint64_t Period16x64 __attribute__((vector_size(16)));

// Writes Width-byte repeats of a 16-byte pattern from dst until stop is reached, at least
// `least` of them first without a test. The pattern is held in a register: no store waits on a
// load of what the copy itself wrote just before.
template <int64_t Width, int least = 1>
[[gnu::always_inline]] inline void fill_pattern(uint8_t* dst, const uint8_t* stop, Chunk16 pattern) {
    if constexpr (Width == 32) {
        const Chunk32 run = __builtin_shufflevector(pattern, pattern, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                    15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (int k = 1; k < least; ++k, dst += 32) *reinterpret_cast<Chunk32*>(dst) = run;
        do {
            *reinterpret_cast<Chunk32*>(dst) = run;
            dst += 32;
        } while (dst < stop);
    } else {
        for (int k = 1; k < least; ++k, dst += 16) *reinterpret_cast<Chunk16*>(dst) = pattern;
        do {
            *reinterpret_cast<Chunk16*>(dst) = pattern;
            dst += 16;
        } while (dst < stop);
    }
}

// A period of 2, 4, 8 or 16 bytes as a 16-byte pattern, from its first occurrence at src (runs
// of one byte go their own way).
inline Chunk16 period_pattern(const uint8_t* src, int64_t distance) {
    if (distance == 16) return *reinterpret_cast<const Chunk16*>(src);
    if (distance == 8) {
        uint64_t period;
        __builtin_memcpy(&period, src, 8);
        return reinterpret_cast<Chunk16>(Period16x64{} + period);
    }
    uint32_t period;
    if (distance == 2) {
        uint16_t two;
        __builtin_memcpy(&two, src, 2);
        period = two * 0x00010001u;
    } else {
        __builtin_memcpy(&period, src, 4);
    }
    return reinterpret_cast<Chunk16>(Period16{} + period);
}

constexpr bool divides_16(int64_t distance) { return distance <= 16 && (distance & (distance - 1)) == 0; }

// The rest of a match longer than 32 bytes at distance >= 8, from its 33rd byte on. Each form
// writes two of its steps (the period form one step of 64 bytes) before it tests for the end: most
// long matches need no more, and the loop's last test is the one that goes either way.
template <int64_t Width>
[[gnu::always_inline]] inline void copy_long_match(uint8_t* dst, const uint8_t* src, uint8_t* stop, int64_t distance) {
    const auto repeat = [&](int64_t step, auto&& write) {
        write();
        dst += step;
        src += step;
        do {
            write();
            dst += step;
            src += step;
        } while (dst < stop);
    };
    if (distance == 64 || distance == 32) {
        // A period of 32 or 64 bytes, held in registers from the output before the match (its
        // first 32 bytes repeat the 32 before them for distance 32, the 32 before those for 64).
        // Copied chunk by chunk, each load would wait on a store of the copy itself, the first
        // ones on the four word stores above, from which no wider load can take its bytes.
        // Pictures whose rows repeat every 16 pixels give long runs of such matches. 64 bytes a
        // step, so less than 64 past the end.
        static_assert(64 <= COPY_OVERSHOOT, "a period copy passes its end by less than the overshoot");
        const uint8_t* const second = dst - 32 - distance;
        if constexpr (Width == 32) {
            const Chunk32 p0 = *reinterpret_cast<const Chunk32*>(dst - 64);
            const Chunk32 p1 = *reinterpret_cast<const Chunk32*>(second);
            do {
                *reinterpret_cast<Chunk32*>(dst) = p0;
                *reinterpret_cast<Chunk32*>(dst + 32) = p1;
                dst += 64;
            } while (dst < stop);
        } else {
            const Chunk16 p0 = *reinterpret_cast<const Chunk16*>(dst - 64);
            const Chunk16 p1 = *reinterpret_cast<const Chunk16*>(dst - 48);
            const Chunk16 p2 = *reinterpret_cast<const Chunk16*>(second);
            const Chunk16 p3 = *reinterpret_cast<const Chunk16*>(second + 16);
            do {
                *reinterpret_cast<Chunk16*>(dst) = p0;
                *reinterpret_cast<Chunk16*>(dst + 16) = p1;
                *reinterpret_cast<Chunk16*>(dst + 32) = p2;
                *reinterpret_cast<Chunk16*>(dst + 48) = p3;
                dst += 64;
            } while (dst < stop);
        }
    } else if (distance >= Width) {
        repeat(Width, [&] { copy_chunk<Width>(dst, src); });  // a chunk's source ends before its destination
    } else if (divides_16(distance)) {
        // dst is 16 bytes on: the same phase of the pattern.
        fill_pattern<Width, 2>(dst, stop, period_pattern(src, distance));
    } else if (distance >= 16) {
        repeat(16, [&] { copy_chunk<16>(dst, src); });
    } else {
        repeat(8, [&] { __builtin_memcpy(dst, src, 8); });
    }
}

// Copies a match into room that extends at least COPY_OVERSHOOT bytes past its end; the bytes
// past the end get values that later output overwrites. Each load reads only bytes already in
// their final state: its source ends at or before its destination starts, and the stores go in
// order. Width is the widest load and store the build may use: 16 bytes, or 32 with AVX2. The
// first test and the second are the ones that decide nearly every match, and each goes the same
// way for most of them: picture data has few matches closer than 8 bytes or longer than 16.
template <int64_t Width>
[[gnu::always_inline]] inline void copy_match(uint8_t* dst, int64_t distance, int64_t length) {
    static_assert(Width == 16 || Width == 32);
    // The first Width (or 16) bytes, then, for a longer match, at least two steps of up to Width
    // bytes: what is written ends less than 3 Width (or 16 + 2 Width) bytes past the start, and
    // less than Width past the end if longer still.
    static_assert(3 * Width - (Width + 1) < COPY_OVERSHOOT && 16 + 2 * Width - (16 + 1) < COPY_OVERSHOOT &&
                      Width <= COPY_OVERSHOOT,
                  "a copy passes the match's end by less than the overshoot");
    const uint8_t* src = dst - distance;
    uint8_t* const stop = dst + length;
    if (distance >= 8) {
        // Four words, in order: each one's source ends before its destination.
        __builtin_memcpy(dst, src, 8);
        __builtin_memcpy(dst + 8, src + 8, 8);
        __builtin_memcpy(dst + 16, src + 16, 8);
        __builtin_memcpy(dst + 24, src + 24, 8);
        if (length > 32) copy_long_match<Width>(dst + 32, src + 32, stop, distance);
        return;
    }
    if (distance == 1) {
        // A run of one byte, as words of that byte from a general register, eight a step (so
        // less than 64 bytes past the end). Flat pictures' streams are such runs one after
        // another, each starting from the byte the one before ended with: the vector pattern
        // fill put a shuffle between that byte's load and the first store.
        constexpr int64_t run_step = 64;
        static_assert(run_step <= COPY_OVERSHOOT, "a run passes its end by less than the overshoot");
        const uint64_t run = uint64_t{src[0]} * 0x0101010101010101u;
        do {
            for (int64_t k = 0; k < run_step; k += 8) __builtin_memcpy(dst + k, &run, 8);
            dst += run_step;
        } while (dst < stop);
        return;
    }
    if (divides_16(distance)) {
        fill_pattern<Width>(dst, stop, period_pattern(src, distance));
        return;
    }
    // 3, 5, 6 or 7: one period at a time until the pattern reaches back 8 bytes; from there a
    // source a whole number of periods back (at least 8) gives the same bytes.
    const int64_t stride = distance == 3 ? 9 : distance == 5 ? 10 : distance == 6 ? 12 : 14;
    const int64_t head = stride - distance;
    for (int64_t i = 0; i < head; ++i) dst[i] = src[i];
    dst += head;
    src = dst - stride;
    while (dst < stop) {
        __builtin_memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

}  // namespace inflate_fast
