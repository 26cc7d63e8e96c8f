#pragma once
// Text forms of numbers in fixed-width fields.
#include <string>

namespace tables::codec {
// The number in len bytes of text: blanks around it, sign, digits, point, exponent.
// A blank field reads 0; *ok (when given) says whether the text was a number or blank.
double parseNumber(const char* p, int len, bool* ok = nullptr);
// Writes v right-justified with dec decimals into len bytes. When it does not fit, fills
// the field with '*' and returns false.
bool formatNumber(double v, int len, int dec, char* out);
// Writes the whole number right-justified into len bytes; '*' and false when too wide.
bool formatLong(long long v, int len, char* out);
// Text of a number with dec decimals, no padding ("%.*f", rounded half away from zero).
std::string numberText(double v, int dec);
}  // namespace tables::codec
