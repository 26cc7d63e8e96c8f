#pragma once
// Separators of the user's number, date and time settings, taken once at start.
// Under the C locale: '.', '/' and ':'.
namespace fmt_settings {

struct FormatSettings {
    char decimalSeparator = '.';
    char dateSeparator = '/';
    char timeSeparator = ':';
};

const FormatSettings& current();
// Reads LC_NUMERIC / LC_TIME of the environment; call once from main before anything formats.
void initFromLocale();
// For tests.
void set(const FormatSettings& s);

}  // namespace fmt_settings
