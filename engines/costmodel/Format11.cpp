#include "engines/costmodel/Format11.h"

namespace vt {

namespace {
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}
}  // namespace

bool IsFormat11Header(std::string_view line) {
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return trimBlanks(line) == "FORMAT 11";
}

std::string DescribeFault(LineFault fault, int fieldsFound) {
    switch (fault) {
    case LineFault::None: return "";
    case LineFault::Empty: return "empty line";
    case LineFault::FieldCount:
        return std::to_string(kFormat11Fields) + " fields expected, " + std::to_string(fieldsFound) + " found";
    case LineFault::UnbalancedQuote: return "unbalanced quotes";
    case LineFault::TextAfterQuote: return "text after a closing quote";
    case LineFault::TooLong: return "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
    }
    return "";
}

LineFault SplitFormat11Line(std::string_view line, Format11Record& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.fieldsFound = 0;
    if (line.empty()) return LineFault::Empty;
    const size_t n = line.size();
    size_t pos = 0;
    int count = 0;
    for (;;) {
        std::string_view value;
        if (pos < n && line[pos] == '"') {
            // Quoted: up to the quote not doubled; "" stands for one quote.
            size_t start = pos + 1;
            size_t q = line.find('"', start);
            bool doubled = false;
            while (q != std::string_view::npos && q + 1 < n && line[q + 1] == '"') {
                doubled = true;
                q = line.find('"', q + 2);
            }
            if (q == std::string_view::npos) return LineFault::UnbalancedQuote;
            if (q + 1 < n && line[q + 1] != ',') return LineFault::TextAfterQuote;
            value = line.substr(start, q - start);
            if (doubled && count < kFormat11Fields) {
                std::string& s = out.scratch[static_cast<size_t>(count)];
                s.clear();
                for (size_t i = 0; i < value.size(); ++i) {
                    s += value[i];
                    if (value[i] == '"') ++i;  // skip the second of the pair
                }
                value = s;
            }
            pos = q + 1;
        } else {
            // Fields are a few bytes long: a plain loop beats a library search per field.
            const char* d = line.data();
            size_t c = pos;
            while (c < n && d[c] != ',') ++c;
            value = std::string_view(d + pos, c - pos);
            pos = c;
        }
        if (count < kFormat11Fields) out.field[static_cast<size_t>(count)] = value;
        ++count;
        if (pos >= n) break;
        ++pos;  // the comma
        if (pos == n) {  // a trailing comma: one more empty field
            if (count < kFormat11Fields) out.field[static_cast<size_t>(count)] = std::string_view();
            ++count;
            break;
        }
    }
    out.fieldsFound = count;
    return count == kFormat11Fields ? LineFault::None : LineFault::FieldCount;
}

}  // namespace vt
