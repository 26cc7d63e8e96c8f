#pragma once
// The one comma-text rule: how lines are split into fields and fields joined into lines.
#include <string>
#include <string_view>
#include <vector>

// Splits a bid line: leading blanks/control characters skipped, "quoted" fields with ""
// for a quote, an unquoted field ends at a comma, blank or control character, a comma at
// the end gives one more empty field, an empty or blank line gives no fields.
void SplitCommaText(std::string_view line, std::vector<std::string>& fields);
std::vector<std::string> SplitCommaText(std::string_view line);
// The same rule without copies: the first maxFields fields of the line as views into it.
// Quoted fields have their "" undone in place, so the line's bytes change; returns the number
// of fields (never more than maxFields).
size_t SplitCommaTextInPlace(char* line, size_t size, std::string_view* fields, size_t maxFields);
// The first n columns of a bid line as FieldOfLine reads them (trimmed of blanks and control
// characters, a..z upper-cased): views into copy, which gets the line upper-cased and split in
// place. Columns the line lacks are empty. Returns how many of the n the line has.
size_t SplitLineColumns(std::string_view line, std::string& copy, std::string_view* columns, size_t n);

// Joins fields with commas; a field holding a blank, control character (1..32), comma or
// double quote is quoted with inner quotes doubled. One empty field gives "".
void AppendCommaText(std::string& out, const std::vector<std::string>& fields);
// One field of such a line: as it is, or quoted with inner quotes doubled (no comma added).
void AppendCommaField(std::string& out, std::string_view field);
// The same into memory with room for 2 * field.size() + 2 bytes; returns the end of what it wrote.
inline char* WriteCommaField(char* out, std::string_view field);
std::string JoinCommaText(const std::vector<std::string>& fields);

namespace commatext {

struct CharClasses {
    bool endsField[256] = {};   // ends an unquoted field: blank, control character, comma
    bool quoted[256] = {};      // puts a field in quotes: those and the double quote
    constexpr CharClasses() {
        for (int c = 0; c <= ' '; ++c) endsField[c] = quoted[c] = true;
        endsField[int(',')] = quoted[int(',')] = quoted[int('"')] = true;
    }
};
inline constexpr CharClasses kClasses;

char* WriteQuotedField(char* out, std::string_view field);

}  // namespace commatext

// Copied as it is while it is checked; written again, quoted, when it needs that.
inline char* WriteCommaField(char* out, std::string_view field) {
    bool quote = false;
    char* p = out;
    for (char c : field) {
        *p++ = c;
        quote |= commatext::kClasses.quoted[static_cast<unsigned char>(c)];
    }
    return quote ? commatext::WriteQuotedField(out, field) : p;
}
