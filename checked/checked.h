// The checked operations every module function uses. A failed test is a trap: control leaves
// through the trap stub and never comes back. Bad input is never a trap; it is rejected with
// Ctx::reject, which names its reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "checked/cpu_features.h"
#include "checked/kernel_table.h"
#include "checked/reject_reason.h"
#include "checked/status.h"
#include "runner/module_abi.h"

// First item of the image's code: jumps through the block's trap_landing slot.
extern "C" [[noreturn]] MODULE_ABI void module_trap_stub(ContextBlock* block);

constexpr uint64_t DEFAULT_NAN_BITS = 0x7FF8000000000000ull;
constexpr uint32_t DEFAULT_NAN_F32_BITS = 0x7FC00000u;

inline double canonical(double x) {
    return x != x ? __builtin_bit_cast(double, DEFAULT_NAN_BITS) : x;
}
inline float canonical(float x) {
    return x != x ? __builtin_bit_cast(float, DEFAULT_NAN_F32_BITS) : x;
}

// Finite exactly when the bits shifted left by one are below those of the infinities.
inline bool is_finite(double x) {
    return (__builtin_bit_cast(uint64_t, x) << 1) < 0xFFE0000000000000ull;
}

// Floating-point arithmetic, one rounding per operation, NaN results made canonical.
inline double fp_add(double a, double b) { return canonical(a + b); }
inline double fp_sub(double a, double b) { return canonical(a - b); }
inline double fp_mul(double a, double b) { return canonical(a * b); }
inline double fp_div(double a, double b) { return canonical(a / b); }
inline float fp_add(float a, float b) { return canonical(a + b); }
inline float fp_sub(float a, float b) { return canonical(a - b); }
inline float fp_mul(float a, float b) { return canonical(a * b); }
inline float fp_div(float a, float b) { return canonical(a / b); }

#define CHECKED_UNLIKELY(x) __builtin_expect(!!(x), 0)

// The block plus the two verbs of failure. Passed by reference through the whole module.
struct Ctx {
    ContextBlock& cb;
    Reason last_reject = Reason::none;
    // Decode every Huffman symbol bit-serially, the straightforward way, instead of through
    // the lookup tables. Only tests set it, to hold the faster decoder against this one.
    bool bit_serial_decoding = false;
    // The kernels of the request and the instruction sets (CPU_* bits) they were chosen for,
    // set together by choose_kernels (pipeline/kernels.h): module_main does once per request
    // from the processor; Ctx lives for that one request and reaches every operation, so the
    // choice needs no byte of the state block. Tests choose each path in turn.
    KernelTable kernels = {};
    // What module_main may choose from; only tests narrow it, to run whole requests on one path.
    int64_t cpu_features_allowed = ~int64_t{0};

    // Bad input: record why, and return the rejection status (64; read_request alone has a
    // second one, 1, for input after the request).
    int64_t reject(Reason why, int64_t status = STATUS_REJECT) {
        last_reject = why;
        return status;
    }
    // Broken invariant: abandon the run.
    [[noreturn]] void trap() const { module_trap_stub(&cb); }
    void trap_if(bool failed) const {
        if (CHECKED_UNLIKELY(failed)) trap();
    }
    // For calls whose status must be 0.
    void require_ok(int64_t status) const { trap_if(status != 0); }

    // Integer arithmetic, exact or trapping.
    int64_t add(int64_t a, int64_t b) const {
        int64_t r;
        trap_if(__builtin_add_overflow(a, b, &r));
        return r;
    }
    int64_t sub(int64_t a, int64_t b) const {
        int64_t r;
        trap_if(__builtin_sub_overflow(a, b, &r));
        return r;
    }
    int64_t mul(int64_t a, int64_t b) const {
        int64_t r;
        trap_if(__builtin_mul_overflow(a, b, &r));
        return r;
    }
    int64_t neg(int64_t a) const {
        trap_if(a == INT64_MIN);
        return -a;
    }
    int64_t rem(int64_t a, int64_t b) const {
        trap_if(b == 0 || (a == INT64_MIN && b == -1));
        return a % b;
    }
    // Left shift that must not lose a bit or change the sign.
    int64_t shl(int64_t a, int64_t k) const {
        trap_if(static_cast<uint64_t>(k) > 63);
        int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a) << k);
        trap_if((r >> k) != a);
        return r;
    }
    int64_t sar(int64_t a, int64_t k) const {
        trap_if(static_cast<uint64_t>(k) > 63);
        return a >> k;
    }
    uint64_t shr(uint64_t a, int64_t k) const {
        trap_if(static_cast<uint64_t>(k) > 63);
        return a >> k;
    }

    // Conversions.
    uint64_t to_unsigned(int64_t a) const {
        trap_if(a < 0);
        return static_cast<uint64_t>(a);
    }
    int64_t to_signed(uint64_t a) const {
        trap_if(a >> 63 != 0);
        return static_cast<int64_t>(a);
    }
    int64_t f32_to_int(float v) const {
        // The range test is false for NaN, so NaN traps here too.
        trap_if(!(v >= -9223372036854775808.0f && v < 9223372036854775808.0f));
        int64_t r = static_cast<int64_t>(v);
        trap_if(static_cast<float>(r) != v);
        return r;
    }

    // Byte areas: the bound is the declared size, never the bytes filled in.
    template <size_t N>
    int64_t get8(const uint8_t (&area)[N], int64_t o) const {
        trap_if(static_cast<uint64_t>(o) >= N);
        return area[o];
    }
    template <size_t N>
    int64_t get32(const uint8_t (&area)[N], int64_t o) const {
        static_assert(N >= 4, "area too small for a 4-byte field");
        trap_if(static_cast<uint64_t>(o) > N - 4);
        uint32_t v;
        __builtin_memcpy(&v, area + o, 4);
        return v;
    }
    template <size_t N>
    int64_t get64(const uint8_t (&area)[N], int64_t o) const {
        static_assert(N >= 8, "area too small for an 8-byte field");
        trap_if(static_cast<uint64_t>(o) > N - 8);
        int64_t v;
        __builtin_memcpy(&v, area + o, 8);
        return v;
    }
    // Every double read from an area comes back with a canonical NaN.
    template <size_t N>
    double get_f64(const uint8_t (&area)[N], int64_t o) const {
        return canonical(__builtin_bit_cast(double, get64(area, o)));
    }
    template <size_t N>
    void put8(uint8_t (&area)[N], int64_t o, int64_t v) const {
        trap_if(static_cast<uint64_t>(o) >= N);
        trap_if(static_cast<uint64_t>(v) > 255);
        area[o] = static_cast<uint8_t>(v);
    }
    template <size_t N>
    void put32(uint8_t (&area)[N], int64_t o, int64_t v) const {
        static_assert(N >= 4, "area too small for a 4-byte field");
        trap_if(static_cast<uint64_t>(o) > N - 4);
        trap_if(static_cast<uint64_t>(v) > 0xFFFFFFFFull);
        uint32_t w = static_cast<uint32_t>(v);
        __builtin_memcpy(area + o, &w, 4);
    }
    template <size_t N>
    void put64(uint8_t (&area)[N], int64_t o, int64_t v) const {
        static_assert(N >= 8, "area too small for an 8-byte field");
        trap_if(static_cast<uint64_t>(o) > N - 8);
        __builtin_memcpy(area + o, &v, 8);
    }
    template <size_t N>
    void put_f64(uint8_t (&area)[N], int64_t o, double v) const {
        put64(area, o, __builtin_bit_cast(int64_t, v));
    }

    // Arrays of 8-byte elements.
    template <size_t N>
    int64_t& at(int64_t (&array)[N], int64_t i) const {
        trap_if(static_cast<uint64_t>(i) >= N);
        return array[i];
    }

    // Range-tested copy between areas; a failed range test is a trap.
    template <size_t D, size_t S>
    void copy(uint8_t (&dst)[D], int64_t dst_off, const uint8_t (&src)[S], int64_t src_off,
              int64_t count) const;

    // The runner slots open the block (runner/module_abi.h), as the trap stub reads them too.
    const RunnerSlots& slots() const { return *reinterpret_cast<const RunnerSlots*>(&cb); }

    // Host calls; a negative result is a trap.
    template <size_t N>
    int64_t host_read(uint8_t (&area)[N], int64_t off, int64_t n) const {
        int64_t got = slots().host_read(0, area, N, off, n);
        trap_if(got < 0);
        return got;
    }
    template <size_t N>
    int64_t host_write(uint8_t (&area)[N], int64_t off, int64_t n) const {
        int64_t put = slots().host_write(1, area, N, off, n);
        trap_if(put < 0);
        return put;
    }
};

#include "checked/bounded_copy.h"

template <size_t D, size_t S>
void Ctx::copy(uint8_t (&dst)[D], int64_t dst_off, const uint8_t (&src)[S], int64_t src_off,
               int64_t count) const {
    require_ok(bounded_copy(dst, D, dst_off, src, S, src_off, count) == 0 ? 0 : 1);
}
