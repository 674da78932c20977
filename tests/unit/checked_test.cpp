// The checked operations: every trap condition and its boundary, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/module_harness.h"

namespace {

// Checks the module's checked operations at the edge of what each accepts. Most tests hand a table
// of small lambdas to run_cases, which runs each one on a harness of its own and expects either a
// ModuleTrap or an exact value. The float tests compare bit patterns instead, because a NaN never
// equals itself. The bounded_copy tests measure it against a plain copy through a second buffer
// and against a table of bad ranges. On x86-64 two more tests hold the detected processor features
// against the compiler library's answers.
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// One row of a table. Every op has to return int64_t, so unsigned results are cast, and a store
// returns either a dummy 0 or the value it reads back. Rows that trap carry 0 in expected, which
// is not looked at.
struct Case {
    const char* name;
    std::function<int64_t(Ctx&)> op;
    bool traps;
    int64_t expected;  // when it does not trap
};

// Builds a new harness for every row, so bytes stored by one row cannot change what a later row
// reads. The EXPECT forms let the remaining rows run after a failure, and the row's name tells
// which one it was.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        ModuleHarness h;
        if (k.traps) {
            // Only a ModuleTrap satisfies this; an exception of another type fails the row just as
            // a normal return does.
            EXPECT_THROW(k.op(h.ctx()), ModuleTrap) << k.name;
        } else {
            // If op throws unexpectedly the assignment never happens, and the comparison below
            // still needs a defined value to read.
            int64_t got = 0;
            EXPECT_NO_THROW(got = k.op(h.ctx())) << k.name;
            EXPECT_EQ(got, k.expected) << k.name;
        }
    }
}

// Each limit is met from both sides. -1 - MAX is exactly -2^63 and fits, while 0 - MIN would be
// 2^63, one above MAX. In the same way -2^62 * 2 gives MIN, but 2^62 * 2 overflows.
TEST(CheckedArithmetic, TrapsExactlyOnOverflow) {
    run_cases({
        {"max + 1", [](Ctx& c) { return c.add(MAX, 1); }, true, 0},
        {"max + 0", [](Ctx& c) { return c.add(MAX, 0); }, false, MAX},
        {"min + -1", [](Ctx& c) { return c.add(MIN, -1); }, true, 0},
        {"min - 1", [](Ctx& c) { return c.sub(MIN, 1); }, true, 0},
        {"-1 - max", [](Ctx& c) { return c.sub(-1, MAX); }, false, MIN},
        {"0 - min", [](Ctx& c) { return c.sub(0, MIN); }, true, 0},
        {"2^62 * 2", [](Ctx& c) { return c.mul(int64_t{1} << 62, 2); }, true, 0},
        {"-2^62 * 2", [](Ctx& c) { return c.mul(-(int64_t{1} << 62), 2); }, false, MIN},
        {"min * -1", [](Ctx& c) { return c.mul(MIN, -1); }, true, 0},
        {"-min", [](Ctx& c) { return c.neg(MIN); }, true, 0},
        {"-max", [](Ctx& c) { return c.neg(MAX); }, false, -MAX},
    });
}

// The remainder takes the sign of the dividend: 7 % -2 is 1 and -7 % 2 is -1. MIN % -1 traps
// although its mathematical remainder is 0, because the quotient 2^63 has no int64_t value.
// Truncation is checked by rebuilding the dividend: 2 * -3 + -1 = -7, where rounding down would
// need quotient -4 and remainder 1.
TEST(CheckedArithmetic, RemainderAndDivision) {
    run_cases({
        {"min % -1", [](Ctx& c) { return c.rem(MIN, -1); }, true, 0},
        {"5 % 0", [](Ctx& c) { return c.rem(5, 0); }, true, 0},
        {"0 % 0", [](Ctx& c) { return c.rem(0, 0); }, true, 0},
        {"7 % -2", [](Ctx& c) { return c.rem(7, -2); }, false, 1},
        {"-7 % 2", [](Ctx& c) { return c.rem(-7, 2); }, false, -1},
        {"min % 1", [](Ctx& c) { return c.rem(MIN, 1); }, false, 0},
        // The remainder is that of division truncated toward zero: a = b * trunc(a / b) + a % b.
        {"-7 / 2 truncates: -7 = 2 * -3 + -7 % 2", [](Ctx& c) { return c.add(c.mul(2, -3), c.rem(-7, 2)); }, false, -7},
        {"7 / -2 truncates: 7 = -2 * -3 + 7 % -2", [](Ctx& c) { return c.add(c.mul(-2, -3), c.rem(7, -2)); }, false, 7},
        {"-7 % -2", [](Ctx& c) { return c.rem(-7, -2); }, false, -1},
        {"min % max: min = max * -1 + -1", [](Ctx& c) { return c.rem(MIN, MAX); }, false, -1},
        {"max % min: the quotient truncates to 0", [](Ctx& c) { return c.rem(MAX, MIN); }, false, MAX},
        {"-1 % min", [](Ctx& c) { return c.rem(-1, MIN); }, false, -1},
        {"min % min", [](Ctx& c) { return c.rem(MIN, MIN); }, false, 0},
        {"min % 2", [](Ctx& c) { return c.rem(MIN, 2); }, false, 0},
    });
}

// A left shift must keep the value, not just the bits: -1 << 63 is MIN and passes, while 3 << 62
// is 2^63 + 2^62 and traps. A count of 64 traps in all three shifts. sar copies the sign bit, so
// MIN >> 63 is -1, whereas shr fills with zeros and turns 2^63 into 1.
TEST(CheckedArithmetic, Shifts) {
    run_cases({
        {"1 << 63", [](Ctx& c) { return c.shl(1, 63); }, true, 0},
        {"-1 << 63", [](Ctx& c) { return c.shl(-1, 63); }, false, MIN},
        {"1 << 62", [](Ctx& c) { return c.shl(1, 62); }, false, int64_t{1} << 62},
        {"3 << 62 loses a bit", [](Ctx& c) { return c.shl(3, 62); }, true, 0},
        {"1 << 64", [](Ctx& c) { return c.shl(1, 64); }, true, 0},
        {"1 << -1", [](Ctx& c) { return c.shl(1, -1); }, true, 0},
        {"0 << 0", [](Ctx& c) { return c.shl(0, 0); }, false, 0},
        {"-8 >> 1", [](Ctx& c) { return c.sar(-8, 1); }, false, -4},
        {"x >> 64", [](Ctx& c) { return c.sar(5, 64); }, true, 0},
        {"x >> -1", [](Ctx& c) { return c.sar(5, -1); }, true, 0},
        {"min >> 63", [](Ctx& c) { return c.sar(MIN, 63); }, false, -1},
        {"logical 2^63 >>> 63", [](Ctx& c) { return int64_t(c.shr(uint64_t{1} << 63, 63)); }, false, 1},
        {"logical >>> 64", [](Ctx& c) { return int64_t(c.shr(1, 64)); }, true, 0},
    });
}

// The float range is open at the top and closed at the bottom. 2^63 is a float but MAX is not,
// since it would round up to 2^63, so the upper test must exclude 2^63 itself; -2^63 is exactly
// MIN and is accepted. A fraction such as 2.5 traps instead of being rounded.
TEST(CheckedConversions, SignedUnsignedAndFloat) {
    run_cases({
        {"to_unsigned(-1)", [](Ctx& c) { return int64_t(c.to_unsigned(-1)); }, true, 0},
        {"to_unsigned(max)", [](Ctx& c) { return int64_t(c.to_unsigned(MAX)); }, false, MAX},
        {"to_signed(2^63)", [](Ctx& c) { return c.to_signed(uint64_t{1} << 63); }, true, 0},
        {"to_signed(2^63 - 1)", [](Ctx& c) { return c.to_signed((uint64_t{1} << 63) - 1); }, false, MAX},
        {"f32 2.5", [](Ctx& c) { return c.f32_to_int(2.5f); }, true, 0},
        {"f32 NaN", [](Ctx& c) { return c.f32_to_int(std::nanf("")); }, true, 0},
        {"f32 +inf", [](Ctx& c) { return c.f32_to_int(INFINITY); }, true, 0},
        {"f32 -inf", [](Ctx& c) { return c.f32_to_int(-INFINITY); }, true, 0},
        {"f32 2^63", [](Ctx& c) { return c.f32_to_int(9223372036854775808.0f); }, true, 0},
        {"f32 -2^63", [](Ctx& c) { return c.f32_to_int(-9223372036854775808.0f); }, false, MIN},
        {"f32 -0.0", [](Ctx& c) { return c.f32_to_int(-0.0f); }, false, 0},
        {"f32 255", [](Ctx& c) { return c.f32_to_int(255.0f); }, false, 255},
    });
}

// An access of w bytes at offset o is allowed while 0 <= o and o + w <= 16, so the last good
// offsets are 15, 12 and 8 for widths 1, 4 and 8. Stores also check the value: put8 takes 0 to 255
// and put32 takes 0 to 2^32 - 1. In the layout row 0x04030201 puts 1 at byte 0 and 4 at byte 3,
// giving 1 * 10 + 4 = 14; the opposite byte order would give 41. For at, the bound counts
// elements, not bytes.
TEST(CheckedAreas, ReadsAndWritesAtTheBounds) {
    // header_buf is a 16-byte area.
    run_cases({
        {"get8 at 15", [](Ctx& c) { return c.get8(c.cb.header_buf, 15); }, false, 0},
        {"get8 at 16", [](Ctx& c) { return c.get8(c.cb.header_buf, 16); }, true, 0},
        {"get8 at -1", [](Ctx& c) { return c.get8(c.cb.header_buf, -1); }, true, 0},
        {"get32 at S-4", [](Ctx& c) { return c.get32(c.cb.header_buf, 12); }, false, 0},
        {"get32 at S-3", [](Ctx& c) { return c.get32(c.cb.header_buf, 13); }, true, 0},
        {"get64 at S-8", [](Ctx& c) { return c.get64(c.cb.header_buf, 8); }, false, 0},
        {"get64 at S-7", [](Ctx& c) { return c.get64(c.cb.header_buf, 9); }, true, 0},
        {"get64 at min", [](Ctx& c) { return c.get64(c.cb.header_buf, MIN); }, true, 0},
        {"put8 256", [](Ctx& c) { c.put8(c.cb.header_buf, 0, 256); return int64_t{0}; }, true, 0},
        {"put8 -1", [](Ctx& c) { c.put8(c.cb.header_buf, 0, -1); return int64_t{0}; }, true, 0},
        {"put8 255", [](Ctx& c) { c.put8(c.cb.header_buf, 3, 255); return c.get8(c.cb.header_buf, 3); }, false, 255},
        {"put8 at 16", [](Ctx& c) { c.put8(c.cb.header_buf, 16, 1); return int64_t{0}; }, true, 0},
        {"put32 2^32", [](Ctx& c) { c.put32(c.cb.header_buf, 0, int64_t{1} << 32); return int64_t{0}; }, true, 0},
        {"put32 -1", [](Ctx& c) { c.put32(c.cb.header_buf, 0, -1); return int64_t{0}; }, true, 0},
        {"put32 max u32, read back zero-extended",
         [](Ctx& c) { c.put32(c.cb.header_buf, 12, 0xFFFFFFFF); return c.get32(c.cb.header_buf, 12); }, false, 0xFFFFFFFF},
        {"put32 at S-3", [](Ctx& c) { c.put32(c.cb.header_buf, 13, 0); return int64_t{0}; }, true, 0},
        {"put64 any value", [](Ctx& c) { c.put64(c.cb.header_buf, 8, MIN); return c.get64(c.cb.header_buf, 8); }, false, MIN},
        {"put64 at S-7", [](Ctx& c) { c.put64(c.cb.header_buf, 9, 0); return int64_t{0}; }, true, 0},
        {"little-endian layout",
         [](Ctx& c) { c.put32(c.cb.header_buf, 0, 0x04030201); return c.get8(c.cb.header_buf, 0) * 10 + c.get8(c.cb.header_buf, 3); }, false, 14},
        // crc_table is an array of 256 elements.
        {"element 255", [](Ctx& c) { return c.at(c.cb.crc_table, 255); }, false, 0},
        {"element 256", [](Ctx& c) { return c.at(c.cb.crc_table, 256); }, true, 0},
        {"element -1", [](Ctx& c) { return c.at(c.cb.crc_table, -1); }, true, 0},
    });
}

// Reading past the loaded image but inside its area yields 0, so a trap cannot be relied on to
// notice the end of a short file. Code that parses the image has to compare its offsets with the
// image length itself.
TEST(CheckedAreas, BoundIsTheDeclaredSizeNotTheFilledBytes) {
    ModuleHarness h;
    h.set_image({1, 2, 3});
    EXPECT_EQ(h.ctx().get8(h.block().image_bytes, 1000), 0);  // zero fill, no trap
    EXPECT_EQ(h.ctx().get8(h.block().image_bytes, IMAGE_AREA_SIZE - 1), 0);
    EXPECT_THROW(h.ctx().get8(h.block().image_bytes, IMAGE_AREA_SIZE), ModuleTrap);
}

// Equality on the floating values would fail for every NaN, even the right one. The two overloads
// keep the width apart: a float argument gives 32 bits to compare with the 32-bit default pattern.
uint64_t bits(double d) { return __builtin_bit_cast(uint64_t, d); }
uint32_t bits(float f) { return __builtin_bit_cast(uint32_t, f); }

// Sign and payload of a NaN must not survive a load or an arithmetic operation. Processors differ
// in the NaN they generate, for instance in its sign bit, so without one fixed pattern the same
// input could leave different bytes on different machines.
TEST(CheckedFloat, NaNsBecomeTheDefaultQuietNaN) {
    // Both signs, quiet and signalling. The top mantissa bit marks a quiet NaN: it is set in
    // 0x7FF8000000000000 and clear in 0xFFF4000000000123, whose other mantissa bits keep it from
    // being an infinity.
    const uint64_t doubles[] = {0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                                0xFFF0000000000001, 0x7FFFFFFFFFFFFFFF, 0xFFF4000000000123};
    for (uint64_t pattern : doubles) {
        ModuleHarness h;
        // Plants the exact bits in the area, so that the load in get_f64 is what has to replace
        // them.
        std::memcpy(h.block().request_time, &pattern, 8);
        const double read = h.ctx().get_f64(h.block().request_time, 0);
        EXPECT_EQ(bits(read), DEFAULT_NAN_BITS) << std::hex << pattern;
        const double nan = __builtin_bit_cast(double, pattern);
        EXPECT_EQ(bits(fp_add(nan, 1.0)), DEFAULT_NAN_BITS) << std::hex << pattern;
        EXPECT_EQ(bits(fp_mul(nan, 0.0)), DEFAULT_NAN_BITS);
    }
    // INFINITY is a float, so the casts are needed to choose the double overload. The float
    // subtraction further down leaves them out on purpose to reach the 32-bit one. Here no operand
    // is a NaN: the operation itself creates it.
    EXPECT_EQ(bits(fp_sub(double(INFINITY), double(INFINITY))), DEFAULT_NAN_BITS);
    EXPECT_EQ(bits(fp_div(0.0, 0.0)), DEFAULT_NAN_BITS);
    const float fnan = __builtin_bit_cast(float, 0xFFC00123u);
    EXPECT_EQ(bits(fp_add(fnan, 1.0f)), DEFAULT_NAN_F32_BITS);
    EXPECT_EQ(bits(fp_div(0.0f, 0.0f)), DEFAULT_NAN_F32_BITS);
    EXPECT_EQ(bits(fp_sub(-INFINITY, -INFINITY)), DEFAULT_NAN_F32_BITS);
    EXPECT_EQ(bits(fp_add(1.0f, 2.0f)), bits(3.0f));  // ordinary results pass unchanged
}

// The accepted values reach both ends of the range, from the smallest subnormal to the largest
// double. The pattern 0xFFF0000000000001 differs from negative infinity in its lowest bit only, so
// a test that compares against the two infinities alone would let it through.
TEST(CheckedFloat, FinitenessTest) {
    EXPECT_TRUE(is_finite(0.0));
    EXPECT_TRUE(is_finite(-0.0));
    EXPECT_TRUE(is_finite(std::numeric_limits<double>::max()));
    EXPECT_TRUE(is_finite(-std::numeric_limits<double>::max()));
    EXPECT_TRUE(is_finite(std::numeric_limits<double>::denorm_min()));
    EXPECT_FALSE(is_finite(INFINITY));
    EXPECT_FALSE(is_finite(-INFINITY));
    EXPECT_FALSE(is_finite(__builtin_bit_cast(double, uint64_t{0xFFF0000000000001})));
    EXPECT_FALSE(is_finite(std::nan("")));
}

// Any nonzero status traps, positive or negative. 64 is the status that rejecting functions such
// as build_huffman_table return.
TEST(CheckedCalls, RequireOkAndHostResults) {
    ModuleHarness h;
    EXPECT_NO_THROW(h.ctx().require_ok(0));
    EXPECT_THROW(h.ctx().require_ok(64), ModuleTrap);
    EXPECT_THROW(h.ctx().require_ok(-1), ModuleTrap);
    // A host call refused by the stream (negative result) is a trap.
    h.block().slots.input_stream.pos = 5;  // pos > size: malformed descriptor
    // One byte at offset 0 of header_buf is within bounds, so the trap can come only from the
    // refused read and not from the area check.
    EXPECT_THROW(h.ctx().host_read(h.block().header_buf, 0, 1), ModuleTrap);
}

// bounded_copy, compared with a copy through a temporary buffer.
TEST(BoundedCopy, OverlapInBothDirectionsEqualsCopyThroughTemporary) {
    // The counts lie on both sides of 16, and the offsets place the destination before, on and
    // after the source, often closer than 16 bytes. With source 0 and destination 1, a simple
    // forward byte loop would smear the first byte over the whole range. The furthest byte touched
    // is below 60 + 100 = 160, so no range check interferes.
    for (int64_t count : {0, 1, 15, 16, 17, 33, 100}) {
        for (int64_t src : {0, 5, 40}) {
            for (int64_t dst : {0, 1, 3, 16, 17, 45, 60}) {
                uint8_t area[256];
                // 7 is odd, so i * 7 + 1 takes 256 different values modulo 256 and a byte copied
                // from the wrong place always shows.
                for (int i = 0; i < 256; ++i) area[i] = static_cast<uint8_t>(i * 7 + 1);
                uint8_t expected[256];
                std::memcpy(expected, area, 256);
                // The source bytes are saved before expected is written, which makes the model
                // independent of overlap.
                std::vector<uint8_t> temp(expected + src, expected + src + count);
                std::copy(temp.begin(), temp.end(), expected + dst);
                ASSERT_EQ(bounded_copy(area, 256, dst, area, 256, src, count), 0);
                // Comparing all 256 bytes also catches a write outside the destination range.
                ASSERT_EQ(0, std::memcmp(area, expected, 256))
                    << "count " << count << " src " << src << " dst " << dst;
            }
        }
    }
}

TEST(BoundedCopy, RangeFailuresCopyNothing) {
    struct RangeCase {
        // Both lengths stay at or below 20, inside the 32-byte arrays used below. An offset equal
        // to the length is valid with count 0, but an offset of 11 in 10 bytes fails even when
        // nothing would be copied.
        int64_t dst_len, dst_off, src_len, src_off, count, result;
    };
    const RangeCase cases[] = {
        {10, 0, 10, 0, 10, 0},    {10, 0, 10, 0, 11, -1},   // one beyond both
        {10, 4, 20, 0, 6, 0},     {10, 4, 20, 0, 7, -1},    // one beyond the destination
        {20, 0, 10, 4, 6, 0},     {20, 0, 10, 4, 7, -1},    // one beyond the source
        {10, 10, 10, 10, 0, 0},   {10, 11, 10, 0, 0, -1},   // offsets at and past the end
        {10, 0, 10, 11, 0, -1},   {10, -1, 10, 0, 1, -1},   // negative offset is huge
        {10, 0, 10, 0, -1, -1},                             // negative count is huge
    };
    for (const RangeCase& k : cases) {
        uint8_t dst[32] = {}, src[32];
        // The source holds 1 to 32 and no zero, so any byte copied by a refused call stands out in
        // the zeroed destination.
        for (int i = 0; i < 32; ++i) src[i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(bounded_copy(dst, k.dst_len, k.dst_off, src, k.src_len, k.src_off, k.count), k.result);
        if (k.result != 0) {
            for (uint8_t b : dst) EXPECT_EQ(b, 0);
        }
    }
}

// bounded_copy returns -1 for a bad range, while Ctx::copy throws. From offset 8 in the 16-byte
// header_buf, 8 bytes end exactly at the bound and 9 would need 17.
TEST(BoundedCopy, CheckedCopyTrapsOnRangeFailure) {
    ModuleHarness h;
    EXPECT_THROW(h.ctx().copy(h.block().header_buf, 8, h.block().request_time, 0, 9), ModuleTrap);
    EXPECT_NO_THROW(h.ctx().copy(h.block().header_buf, 8, h.block().request_time, 0, 8));
}

}  // namespace

#if defined(__x86_64__)
// The sets the module finds, against the compiler library's own reading of the processor
// (which also asks the operating system about the 256-bit state for AVX2, and the 512-bit state
// for AVX-512).
TEST(CpuFeatures, FoundSetsAreTheCompilerLibrarys) {
    __builtin_cpu_init();
    // __builtin_cpu_supports accepts only a string literal, so each row has to call it itself; the
    // name column serves just the failure message.
    const struct {
        const char* name;
        int64_t set;
        bool present;
    } sets[] = {
        {"sse2", CPU_SSE2, __builtin_cpu_supports("sse2") != 0},
        {"ssse3", CPU_SSSE3, __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", CPU_SSE41, __builtin_cpu_supports("sse4.1") != 0},
        {"pclmul", CPU_PCLMUL, __builtin_cpu_supports("pclmul") != 0},
        {"bmi2", CPU_BMI2, __builtin_cpu_supports("bmi2") != 0},
        {"sse4.2", CPU_SSE42, __builtin_cpu_supports("sse4.2") != 0},
        {"avx2", CPU_AVX2, __builtin_cpu_supports("avx2") != 0},
        {"avx512f", CPU_AVX512F, __builtin_cpu_supports("avx512f") != 0},
        {"avx512bw", CPU_AVX512BW, __builtin_cpu_supports("avx512bw") != 0},
        {"avx512vnni", CPU_AVX512VNNI, __builtin_cpu_supports("avx512vnni") != 0},
        {"avx512vbmi2", CPU_AVX512VBMI2, __builtin_cpu_supports("avx512vbmi2") != 0},
        // The policy: the 512-bit forms pay exactly where VBMI2 is.
        {"512-bit forms pay", CPU_512_PAYS, __builtin_cpu_supports("avx512vbmi2") != 0},
    };
    const int64_t found = detect_cpu_features();
    // Comparing two booleans fails in both directions, for a set that was missed and for one
    // reported without being there.
    for (const auto& s : sets) EXPECT_EQ((found & s.set) != 0, s.present) << s.name;
}

// Asking for fewer sets gives those of them the processor has (the runner asks for SSE4.2
// alone, which needs one leaf of cpuid).
TEST(CpuFeatures, WantedSetsAreASubsetOfAll) {
    const int64_t all = detect_cpu_features();
    // The list needs a single element type, hence int64_t{0}. That entry checks that asking for
    // nothing returns 0.
    for (int64_t wanted : {CPU_SSE42, CPU_SSE2 | CPU_PCLMUL, CPU_AVX2 | CPU_BMI2, CPU_AVX512F | CPU_512_PAYS, int64_t{0}})
        EXPECT_EQ(detect_cpu_features(wanted), all & wanted) << wanted;
}
#endif
