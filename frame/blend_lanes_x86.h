// The OVER blend on x86-64, one pixel per 32-bit lane, written once over the register's width:
// L is the lanes of one instruction set (four with SSE2, eight with AVX2), with the operations
// below. Each lane does the operations of the definition (frame/blend.cpp) in the same order,
// each rounded on its own (IEEE single precision, no fused multiply-add), so every lane gives
// the bits of the scalar form. Byte / 255 is a division here, which rounds exactly as the
// compiler did when it built the scalar form's table.
//
// A step whose source alphas are all 0 leaves the destination alone, one whose alphas are all
// 255 is a copy; otherwise every lane is computed and each pixel takes the source (alpha 255),
// the destination (alpha 0) or the blend. Lanes of alpha 0 divide by 1 instead of by oa, which
// may be 0 there: their result is discarded, and no 0 / 0 is ever formed.
//
// No NaN can arise in a lane that is kept (sa > 0 makes oa >= sa > 0), so the NaN replacement
// of the definition never has anything to do; if one did arise, the range test fails for it
// and the caller traps, as the scalar form's checked conversion would.
//
// Each width's file includes this inside its instruction set's target (frame/blend_sse2_x86.cpp,
// frame/blend_avx2_x86.cpp), so that the functions here are compiled for that set: a function
// that passes 256-bit registers must itself have AVX. Everything here has internal linkage, so
// the two copies never meet. L provides:
//   F, I                     the float and integer register types; PIXELS, the lanes in one
//   ALL_LANES                movemask of a register whose every lane is set
//   load, store              unaligned, a whole register
//   set1, set1_i, zero, zero_i, all_ones, cast_f, cast_i
//   add, sub, mul, div       float lanes
//   gt, ge, le, eq           float comparisons (ordered), all-ones lanes where true
//   and_f, andnot_f          float bit operations; andnot_f(a, b) is ~a & b
//   to_float, truncate       int32 lanes to float and back (toward zero)
//   and_i, or_i, eq_i, srl, sll   integer lanes
//   select, select_i         per lane: mask set ? if_set : if_clear (mask lanes all ones or 0)
//   movemask                 the lanes' sign bits
//   rest                     the next narrower form, for the pixels that fill no whole step
#pragma once

#include <stdint.h>

namespace {

constexpr float TWO_POW_23 = 8388608.0f;

template <class L>
typename L::F channel_unit(typename L::I pixels, int shift) {
    const typename L::I bytes = L::and_i(L::srl(pixels, shift), L::set1_i(0xFF));
    return L::div(L::to_float(bytes), L::set1(255.0f));
}

// floor(v * 255) as the definition computes it; in_range collects 0 <= r <= 255 per lane.
template <class L>
typename L::F floor_times_255(typename L::F v, typename L::F& in_range) {
    const typename L::F m = L::mul(v, L::set1(255.0f));
    const typename L::F k = L::set1(TWO_POW_23);
    typename L::F r = L::sub(L::add(m, k), k);
    r = L::sub(r, L::and_f(L::gt(r, m), L::set1(1.0f)));
    in_range = L::and_f(in_range, L::and_f(L::ge(r, L::zero()), L::le(r, L::set1(255.0f))));
    return r;
}

// Blends one register of pixels whose alphas are not all 0 and not all 255; false when a kept
// lane failed.
template <class L>
bool blend_step(uint8_t* dst, typename L::I s, typename L::I s_alpha) {
    using F = typename L::F;
    using I = typename L::I;
    const I d = L::load(dst);
    const F one = L::set1(1.0f);
    const F sa = channel_unit<L>(s, 24);
    const F da = channel_unit<L>(d, 24);
    const F sum = L::add(da, sa);
    const F prod = L::mul(da, sa);
    const F oa = L::sub(sum, prod);
    const F u = L::sub(one, sa);
    const I transparent = L::eq_i(s_alpha, L::zero_i());
    const I opaque = L::eq_i(s_alpha, L::set1_i(255));
    const F divisor = L::select(L::cast_f(transparent), one, oa);

    F in_range = L::cast_f(L::all_ones());
    I out = L::zero_i();
    for (int k = 0; k < 3; ++k) {
        const F cs = L::mul(channel_unit<L>(s, 8 * k), sa);
        const F cd = L::mul(channel_unit<L>(d, 8 * k), da);
        const F w = L::mul(cd, u);
        const F n = L::add(cs, w);
        const F v = L::div(n, divisor);
        const I r = L::truncate(floor_times_255<L>(v, in_range));
        out = L::or_i(out, L::sll(r, 8 * k));
    }
    const I ra = L::truncate(floor_times_255<L>(oa, in_range));
    out = L::or_i(out, L::sll(ra, 24));

    const I kept = L::or_i(transparent, opaque);  // lanes that are not blended
    if (L::movemask(L::andnot_f(L::cast_f(kept), L::eq(in_range, L::zero()))) != 0) return false;
    out = L::select_i(opaque, s, out);
    out = L::select_i(transparent, d, out);
    L::store(dst, out);
    return true;
}

template <class L>
bool blend_row_lanes(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    using I = typename L::I;
    int64_t i = 0;
    for (; pixels - i >= L::PIXELS; i += L::PIXELS, src += 4 * L::PIXELS, dst += 4 * L::PIXELS) {
        const I s = L::load(src);
        const I s_alpha = L::srl(s, 24);
        const int transparent = L::movemask(L::cast_f(L::eq_i(s_alpha, L::zero_i())));
        if (transparent == L::ALL_LANES) continue;
        const int opaque = L::movemask(L::cast_f(L::eq_i(s_alpha, L::set1_i(255))));
        if (opaque == L::ALL_LANES) {
            L::store(dst, s);
            continue;
        }
        if (!blend_step<L>(dst, s, s_alpha)) return false;
    }
    return L::rest(src, dst, pixels - i);
}

}  // namespace
