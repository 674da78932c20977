// The memory routines the compiler may call from freestanding code. They are written with the
// string instructions so that no optimiser can turn their bodies back into calls to themselves.
// Only the module image links these; the host build uses the C library's.
#include <stddef.h>
#include <stdint.h>

extern "C" {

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
