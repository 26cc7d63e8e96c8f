#include "tables/FieldCodec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tables::codec {
namespace {
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits of u written backwards from end; returns the start.
char* writeDigits(unsigned long long u, char* end) {
    do {
        *--end = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    return end;
}

// u, already scaled by 10^dec, written with dec decimals so that it ends just before end;
// returns where it starts.
char* writeScaled(unsigned long long u, int dec, char* end) {
    char* p = end;
    if (dec > 0) {
        for (int i = 0; i < dec; ++i) {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        }
        *--p = '.';
    }
    return writeDigits(u, p);
}

// The n characters at s right-justified in a field of len; asterisks (and false) when they
// do not fit, as dBASE writes a number too wide for its field.
bool rightJustify(const char* s, int n, int len, char* out) {
    if (n > len) {
        std::memset(out, '*', static_cast<size_t>(len));
        return false;
    }
    std::memset(out, ' ', static_cast<size_t>(len - n));
    std::memcpy(out + (len - n), s, static_cast<size_t>(n));
    return true;
}
}  // namespace

double parseNumber(const char* p, int len, bool* ok) {
    const char* e = p + len;
    while (p < e && (*p == ' ' || *p == '\0')) ++p;
    while (e > p && (e[-1] == ' ' || e[-1] == '\0')) --e;
    if (ok) *ok = true;
    if (p == e) return 0.0;
    const char* s = p;
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        ++s;
    }
    unsigned long long mant = 0;
    int digits = 0, fracDigits = 0;
    bool any = false, point = false;
    for (; s < e; ++s) {
        char c = *s;
        if (c >= '0' && c <= '9') {
            any = true;
            if (mant == 0 && c == '0' && !point) continue;
            if (digits >= 18) break;  // too many digits for the fast path
            mant = mant * 10 + static_cast<unsigned>(c - '0');
            ++digits;
            if (point) ++fracDigits;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (s == e && any) {
        double v = static_cast<double>(mant);
        if (mant < (1ULL << 53) && fracDigits <= 22) {
            v = fracDigits ? v / kPow10[fracDigits] : v;
            return neg ? -v : v;
        }
    }
    // Slow path: exponents, long digit strings, or junk.
    char buf[128];
    size_t n = static_cast<size_t>(e - p);
    if (n >= sizeof buf) n = sizeof buf - 1;
    std::memcpy(buf, p, n);
    buf[n] = 0;
    for (size_t i = 0; i < n; ++i)
        if (buf[i] == ',') buf[i] = '.';
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    if (ok) *ok = end && end != buf && *end == 0 && std::isfinite(v);
    if (!std::isfinite(v)) return 0.0;
    return v;
}

bool formatLong(long long v, int len, char* out) {
    char tmp[32];
    char* end = tmp + sizeof tmp;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char* s = writeDigits(u, end);
    if (v < 0) *--s = '-';
    int n = static_cast<int>(end - s);
    return rightJustify(s, n, len, out);
}

std::string numberText(double v, int dec) {
    if (dec < 0) dec = 0;
    if (!std::isfinite(v)) return "*";
    if (dec <= 15) {
        double scaled = std::fabs(v) * kPow10[dec];
        if (scaled < 9.0e15) {
            unsigned long long u = static_cast<unsigned long long>(std::llround(scaled));
            char tmp[48];
            char* end = tmp + sizeof tmp;
            char* s = writeScaled(u, dec, end);
            bool zero = true;
            for (char* q = s; q < end; ++q)
                if (*q >= '1' && *q <= '9') zero = false;
            if (v < 0 && !zero) *--s = '-';
            return std::string(s, end);
        }
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    return buf;
}

bool formatNumber(double v, int len, int dec, char* out) {
    if (len <= 0) return true;
    if (dec >= len) dec = 0;
    char tmp[48];
    int n = 0;
    const char* s = tmp;
    std::string slow;
    double scaled = std::isfinite(v) && dec <= 15 ? std::fabs(v) * kPow10[dec] : 1e300;
    if (scaled < 9.0e15) {
        unsigned long long u = static_cast<unsigned long long>(std::llround(scaled));
        char* end = tmp + sizeof tmp;
        char* p = writeScaled(u, dec, end);
        if (v < 0 && std::llround(scaled) != 0) *--p = '-';
        s = p;
        n = static_cast<int>(end - p);
    } else if (std::isfinite(v)) {
        slow = numberText(v, dec);
        s = slow.data();
        n = static_cast<int>(slow.size());
    } else {
        n = len + 1;  // never fits
    }
    return rightJustify(s, n, len, out);
}
}  // namespace tables::codec
