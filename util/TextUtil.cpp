/*
 * Trims, upper-cases and compares ASCII text, reads whole and decimal numbers and formats doubles,
 * all without the process locale. readNumber checks a number's shape itself and hands it to
 * from_chars. Both formatters write with to_chars and then put in the decimal separator from
 * fmt_settings. Blanks here are every byte up to space, control characters included.
 */
#include "util/TextUtil.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/FormatSettings.h"

namespace {

// Every byte up to space counts, so tab, CR, NUL and other control bytes are trimmed as blanks.
inline bool isBlank(unsigned char c) { return c <= ' '; }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string TrimBlanks(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && isBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::string UpperAscii(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string FieldOfLine(const std::vector<std::string>& fields, size_t n) {
    if (n >= fields.size()) return std::string();
    const std::string& f = fields[n];
    size_t b = 0, e = f.size();
    while (b < e && isBlank(static_cast<unsigned char>(f[b]))) ++b;
    while (e > b && isBlank(static_cast<unsigned char>(f[e - 1]))) --e;
    std::string out(f, b, e - b);
    // The same trim as TrimBlanks, then upper-casing, without the extra copies.
    for (char& c : out) c = upper(c);
    return out;
}

std::string StripTrailingSlash(const std::string& text) {
    if (!text.empty() && text.back() == '/') return text.substr(0, text.size() - 1);
    return text;
}

bool ToWholeNumber(std::string_view text, long long& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Optional sign, then digits only (from_chars takes '-' but not '+').
    if (p < end && *p == '+' && ++p < end && *p == '-') return false;
    // A leading '+' was stepped over above because from_chars rejects it: "+-5" is refused, and
    // "+5" reads as "5".
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    // A digit must follow any sign: "", "-", "+" and "--5" all fail.
    if (digits == end || *digits < '0' || *digits > '9') return false;
    long long v = 0;
    auto r = std::from_chars(p, end, v);
    // Trailing text or a value outside the long long range leaves value untouched and returns
    // false.
    if (r.ec != std::errc() || r.ptr != end) return false;
    value = v;
    return true;
}

namespace {

// [sign] digits [separator digits] [E [sign] digits], the separator '.' or sep.
bool readNumber(std::string_view text, char sep, double& value) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && isBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    const std::string_view t = text.substr(b, e - b);
    // [sign] digits [sep digits] [E [sign] digits], at least one digit in the mantissa; it is
    // rewritten with '.' into a buffer no longer than the text.
    char small[64];
    std::string large;
    char* plain = small;
    // Each output byte stands for one input byte, so n never exceeds t.size() and a text of up to
    // 64 bytes fits the stack buffer.
    if (t.size() > sizeof small) {
        large.resize(t.size());
        plain = large.data();
    }
    size_t n = 0;
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain[n++] = t[i++];
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain[n++] = t[i++], ++digits;
    // With sep ',' the text "1,5" becomes "1.5"; "12." and ".5" pass, while "." alone has no digit
    // and fails.
    if (i < t.size() && (t[i] == '.' || t[i] == sep)) {
        plain[n++] = '.';
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain[n++] = t[i++], ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        plain[n++] = 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain[n++] = t[i++];
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain[n++] = t[i++], ++expDigits;
        if (expDigits == 0) return false;
    }
    // Anything left over, such as a second separator or a letter, means the text is no number.
    if (i != t.size()) return false;
    const char* b0 = plain;
    // from_chars takes no leading '+'; the mantissa has at least one digit, so plain is not empty
    // here.
    if (*b0 == '+') ++b0;
    double v = 0;
    auto r = std::from_chars(b0, plain + n, v);
    if (r.ptr != plain + n) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is no number we can hold (strtod_l tells which,
        // under the C locale whatever the process's).
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // Example: "1e-400" underflows, strtod_l gives 0 and the value becomes 0; "1e400" gives
        // infinity and is refused.
        if (strtod_l(std::string(plain, n).c_str(), nullptr, cLocale) != 0) return false;
        v = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}

}  // namespace

// Bid and file numbers always use '.', whatever separator the user has set.
bool ToNumber(std::string_view text, double& value) { return readNumber(text, '.', value); }

bool ToUserNumber(std::string_view text, double& value) {
    return readNumber(text, fmt_settings::current().decimalSeparator, value);
}

// Writes 15 significant digits in scientific form, takes the digits and the exponent from that,
// then places the separator itself.
std::string FormatGeneral(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // 15 significant digits, then trailing zeros dropped.
    // to_chars, not printf: the process's LC_NUMERIC (which a window toolkit sets) plays no part.
    char buf[40];
    *std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14).ptr = '\0';
    const char* p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    std::string digits;
    digits.push_back(*p++);
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') digits.push_back(*p++);
    int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    const char sep = fmt_settings::current().decimalSeparator;
    std::string out = negative ? "-" : "";
    // Fixed notation for up to 15 digits before the separator and values from 0.00001 on.
    if (exponent < 15 && exponent >= -5) {
        // Example: 0.00012 has exponent -4, giving "0", the separator, three zeros, then "12".
        if (exponent < 0) {
            out += '0';
            out += sep;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // Example: 12.5 gives digits "125" and exponent 1, so two whole digits: "12", the
            // separator, "5".
            size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out.append(digits, 0, intDigits);
                out += sep;
                out.append(digits, intDigits, std::string::npos);
            }
        }
        return out;
    }
    // Exponents of 15 and up or below -5 use this form: 1e15 gives "1E15", and 2.5e-7 gives
    // "2.5E-7" with a '.' separator.
    out += digits[0];
    if (digits.size() > 1) {
        out += sep;
        out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

std::string FormatFixed(double value, int decimals) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Decimals are clamped to 0..18; 400 bytes hold the widest double in fixed form with 18
    // decimals, a sign and a point.
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A failed to_chars gives an empty string; -0.001 with 2 decimals gives "-0.00", which becomes
    // "0.00" below.
    std::string out(buf, written.ec == std::errc() ? written.ptr : buf);
    // A negative value that rounds to zero is shown as zero.
    if (!out.empty() && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos)
        out.erase(0, 1);
    // Only the one '.' that to_chars wrote is replaced.
    const char sep = fmt_settings::current().decimalSeparator;
    if (sep != '.') {
        size_t dot = out.find('.');
        if (dot != std::string::npos) out[dot] = sep;
    }
    return out;
}

void SetExportColumn(std::vector<std::string>& row, int n, const std::string& text) {
    constexpr int kColumns = 84;
    // Columns run 1..84; a number outside the row is no column (and must not wipe the row).
    if (n < 1 || n > kColumns) return;
    // A row shorter than n is replaced whole, so the values it held are dropped; a row of n or
    // more columns keeps its length.
    if (row.size() < static_cast<size_t>(n)) row.assign(kColumns, std::string());
    row[static_cast<size_t>(n) - 1] = text;
}
