#pragma once
// Text forms of numbers in fixed-width fields.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace tables::codec {
// The number in len bytes of text: blanks around it, sign, digits, point, exponent.
// A blank field reads 0; *ok (when given) says whether the text was a number or blank.
double parseNumber(const char* p, int len, bool* ok = nullptr);
// Writes v right-justified with dec decimals into len bytes. When it does not fit, fills
// the field with '*' and returns false.
inline bool formatNumber(double v, int len, int dec, char* out);
// Writes the whole number right-justified into len bytes; '*' and false when too wide.
inline bool formatLong(long long v, int len, char* out);
// Text of a number with dec decimals, no padding ("%.*f", rounded half away from zero).
std::string numberText(double v, int dec);
// parseNumber for the text of an N or F field of len and dec: the text as formatNumber writes
// it is read in place, any other text by parseNumber; the value is the same either way.
double parseFieldNumber(const char* p, int len, int dec);
// A whole number written as blanks, an optional '-', at most 15 digits and blanks, read in
// place; false for any other text (which the readers above take).
bool parseWholeText(const char* p, int len, long& out);

// ---- the writers, inline for the loops that fill records ----------------------------------
namespace detail {
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr uint64_t kU64Pow10[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};

// "00" "01" .. "99": two digits per division.
struct Pairs {
    char c[200];
    constexpr Pairs() : c() {
        for (int i = 0; i < 100; ++i) {
            c[2 * i] = static_cast<char>('0' + i / 10);
            c[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr Pairs kPairs;

// Scaled values below this are written by the integer path: below 2^53 the scaled value's
// fraction is exact and every whole number is representable.
inline constexpr double kFastLimit = 9.0e15;

// x rounded to a whole number, halves away from zero, for 0 <= x < 2^53: what llround
// gives. x - trunc(x) is exact in that range, so the comparison with 0.5 decides exactly
// (0.49999999999999994 stays 0, where floor(x + 0.5) would give 1).
inline uint64_t roundHalfAway(double x) {
    const int64_t i = static_cast<int64_t>(x);
    return static_cast<uint64_t>(i + (x - static_cast<double>(i) >= 0.5));  // no branch to mispredict
}

inline void putPair(char* w, unsigned r) { std::memcpy(w, kPairs.c + 2 * r, 2); }

// The digits of u (at least one) written backwards ending at w; returns the start.
inline char* putWhole(uint64_t u, char* w) {
    while (u >= 0x100000000ULL) {
        const uint64_t q = u / 100;
        w -= 2;
        putPair(w, static_cast<unsigned>(u - q * 100));
        u = q;
    }
    uint32_t v = static_cast<uint32_t>(u);
    while (v >= 100) {
        const uint32_t q = v / 100;
        w -= 2;
        putPair(w, v - q * 100);
        v = q;
    }
    if (v >= 10) {
        w -= 2;
        putPair(w, v);
    } else {
        *--w = static_cast<char>('0' + v);
    }
    return w;
}

// u (scaled by 10^D) with D decimals, written backwards ending at w; returns the start.
template <int D>
inline char* putFixed(uint64_t u, char* w) {
    if constexpr (D > 0) {
        constexpr uint64_t p = kU64Pow10[D];
        uint64_t whole;
        uint32_t frac;
        if (u < 0x100000000ULL) {  // the common case, in 32-bit arithmetic
            const uint32_t u32 = static_cast<uint32_t>(u);
            whole = u32 / static_cast<uint32_t>(p);
            frac = u32 - static_cast<uint32_t>(whole) * static_cast<uint32_t>(p);
        } else {
            whole = u / p;
            frac = static_cast<uint32_t>(u - whole * p);
        }
        int d = D;
        for (; d >= 2; d -= 2) {
            const uint32_t q = frac / 100;
            w -= 2;
            putPair(w, frac - q * 100);
            frac = q;
        }
        if (d) *--w = static_cast<char>('0' + frac);
        *--w = '.';
        u = whole;
    }
    return putWhole(u, w);
}

// The same for any number of decimals.
inline char* putScaled(uint64_t u, int dec, char* w) {
    switch (dec) {
    case 0: return putFixed<0>(u, w);
    case 1: return putFixed<1>(u, w);
    case 2: return putFixed<2>(u, w);
    case 3: return putFixed<3>(u, w);
    case 4: return putFixed<4>(u, w);
    default: break;
    }
    for (int d = dec; d > 0; --d) {
        *--w = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    *--w = '.';
    return putWhole(u, w);
}

// len blanks at out, by words for the usual widths.
inline void fillBlanks(char* out, int len) {
    constexpr uint64_t k8 = 0x2020202020202020ULL;
    if (len >= 8 && len <= 16) {
        std::memcpy(out, &k8, 8);
        std::memcpy(out + len - 8, &k8, 8);
    } else if (len >= 4 && len < 8) {
        std::memcpy(out, &k8, 4);
        std::memcpy(out + len - 4, &k8, 4);
    } else {
        std::memset(out, ' ', static_cast<size_t>(len));
    }
}

bool fillStars(int len, char* out);  // false
// Values the integer path does not take: too large, too many decimals, not finite.
bool formatNumberSlow(double v, int len, int dec, char* out);

// formatNumber for D decimals (D < len).
template <int D>
[[gnu::always_inline]] inline bool formatFixed(double v, int len, char* out) {
    const double scaled = std::fabs(v) * kPow10[D];
    if (!(scaled < kFastLimit)) return formatNumberSlow(v, len, D, out);  // NaN and the infinities too
    const uint64_t u = roundHalfAway(scaled);
    const bool neg = v < 0 && u != 0;
    // The digits there is room for: what the sign and the point leave.
    const int digits = len - (D ? 1 : 0) - (neg ? 1 : 0);
    if (digits <= D || (digits < 16 && u >= kU64Pow10[digits])) return fillStars(len, out);
    fillBlanks(out, len);
    char* w = putFixed<D>(u, out + len);
    if (neg) w[-1] = '-';
    return true;
}
}  // namespace detail

[[gnu::always_inline]] inline bool formatNumber(double v, int len, int dec, char* out) {
    using namespace detail;
    if (len <= 0) return true;
    if (dec >= len) dec = 0;
    switch (dec) {
    case 0: return formatFixed<0>(v, len, out);
    case 1: return formatFixed<1>(v, len, out);
    case 2: return formatFixed<2>(v, len, out);
    case 3: return formatFixed<3>(v, len, out);
    case 4: return formatFixed<4>(v, len, out);
    default: break;
    }
    if (dec <= 15) {
        const double scaled = std::fabs(v) * kPow10[dec];
        if (scaled < kFastLimit) {
            const uint64_t u = roundHalfAway(scaled);
            const bool neg = v < 0 && u != 0;
            const int digits = len - 1 - (neg ? 1 : 0);
            if (digits <= dec || (digits < 16 && u >= kU64Pow10[digits])) return fillStars(len, out);
            fillBlanks(out, len);
            char* w = putScaled(u, dec, out + len);
            if (neg) w[-1] = '-';
            return true;
        }
    }
    return formatNumberSlow(v, len, dec, out);
}

[[gnu::always_inline]] inline bool formatLong(long long v, int len, char* out) {
    using namespace detail;
    if (len <= 0) return false;  // no digit fits
    const bool neg = v < 0;
    const uint64_t u = neg ? 0ULL - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const int room = len - (neg ? 1 : 0);  // for the digits
    if (room < 1 || (room < 20 && u >= kU64Pow10[room])) return fillStars(len, out);
    fillBlanks(out, len);
    char* w = putWhole(u, out + len);
    if (neg) w[-1] = '-';
    return true;
}
}  // namespace tables::codec
