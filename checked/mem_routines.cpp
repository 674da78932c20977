// The memory routines the compiler may call from freestanding code. On x86-64 they are written
// with the string instructions, elsewhere as byte loops with an empty asm that keeps each loop
// a loop, so that no optimiser can turn their bodies back into calls to themselves.
// The module image links these, and so does the Windows runner, which has no C library; the
// host build uses the C library's.
#include <stddef.h>
#include <stdint.h>

extern "C" {

#if defined(__x86_64__)

void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
    if (d - s >= n) return memcpy(dst, src, n);  // no destination byte inside the source
    // Backward: start at the last byte with the direction flag set, then clear it again.
    void* dl = reinterpret_cast<void*>(d + n - 1);
    const void* sl = reinterpret_cast<const void*>(s + n - 1);
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(dl), "+S"(sl), "+c"(n) : : "memory");
    return dst;
}

#else

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) {
        asm volatile("" : "+r"(i));
        d[i] = s[i];
    }
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < n; ++i) {
        asm volatile("" : "+r"(i));
        d[i] = static_cast<unsigned char>(value);
    }
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
    if (d - s >= n) return memcpy(dst, src, n);  // no destination byte inside the source
    unsigned char* dp = static_cast<unsigned char*>(dst);
    const unsigned char* sp = static_cast<const unsigned char*>(src);
    for (size_t i = n; i > 0; --i) {
        asm volatile("" : "+r"(i));
        dp[i - 1] = sp[i - 1];
    }
    return dst;
}

#endif

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        asm volatile("" : "+r"(i));  // keeps the loop a loop
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
}
