#pragma once
// Small text helpers shared by every stage.
#include <string>
#include <string_view>
#include <vector>

// Field n (from 0) trimmed of blanks and control characters, a..z upper-cased;
// empty when n is at or past the end.
std::string FieldOfLine(const std::vector<std::string>& fields, size_t n);
// Removes one trailing '/' (the folder separator here).
std::string StripTrailingSlash(const std::string& text);
std::string UpperAscii(std::string text);
// Equal but for the case of a..z (names of files, settings and sections).
bool SameTextNoCase(std::string_view a, std::string_view b);
std::string TrimBlanks(const std::string& text);    // blanks and control characters, both ends
// Whole number or nothing (optional sign, digits only).
bool ToWholeNumber(std::string_view text, long long& value);
// Number with a decimal point, whatever the user's locale (bids, Format 11 files: their
// fields are comma-separated); false when the text is not one.
bool ToNumber(std::string_view text, double& value);
// Number as a user types it: with a decimal point or the system's decimal separator.
bool ToUserNumber(std::string_view text, double& value);
// Shortest form with up to 15 significant digits, the system's decimal separator ("12.5", "0").
std::string FormatGeneral(double value);
// Fixed notation with the given decimals and the system's decimal separator.
std::string FormatFixed(double value, int decimals);

// Export row: with fewer than n columns the row becomes 84 empty columns; then column n := text.
void SetExportColumn(std::vector<std::string>& row, int n, const std::string& text);
