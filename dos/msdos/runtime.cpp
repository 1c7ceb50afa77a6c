// DOS back end: the few helpers that the compiler may call on its own when
// no C library is linked: block copies and fills, and 64-bit division on a
// 32-bit processor. May use nothing but the language.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    unsigned char* target = static_cast<unsigned char*>(to);
    const unsigned char* source = static_cast<const unsigned char*>(from);
    while (count-- > 0)
        *target++ = *source++;
    return to;
}

void* memmove(void* to, const void* from, size_t count) {
    unsigned char* target = static_cast<unsigned char*>(to);
    const unsigned char* source = static_cast<const unsigned char*>(from);
    if (target < source) {
        while (count-- > 0)
            *target++ = *source++;
    } else {
        while (count-- > 0)
            target[count] = source[count];
    }
    return to;
}

void* memset(void* to, int value, size_t count) {
    unsigned char* target = static_cast<unsigned char*>(to);
    while (count-- > 0)
        *target++ = static_cast<unsigned char>(value);
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* left = static_cast<const unsigned char*>(a);
    const unsigned char* right = static_cast<const unsigned char*>(b);
    for (; count > 0; --count, ++left, ++right)
        if (*left != *right)
            return *left < *right ? -1 : 1;
    return 0;
}

// Shift-and-subtract long division; the quotient is answered, the
// remainder stored.
static uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= uint64_t(1) << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint64_t rest;
    uint64_t quotient = DivideUnsigned(dividend, divisor, &rest);
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) {
    uint64_t remainder;
    return DivideUnsigned(dividend, divisor, &remainder);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) {
    uint64_t remainder;
    DivideUnsigned(dividend, divisor, &remainder);
    return remainder;
}

}  // extern "C"
