#include "util/CommaText.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Blanks and control characters. NUL counts as one too, so a stray NUL neither cuts a line
// short nor hides inside an unquoted field.
inline bool isBlank(unsigned char c) { return c <= ' '; }

using commatext::kClasses;

// The first byte from p on that ends an unquoted field, else end; eight bytes at a time
// where a whole word remains.
inline const char* unquotedEnd(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            const uint64_t comma = x ^ (ones * ',');
            // The lowest byte marked is the first below 0x21 or the first comma.
            const uint64_t hit = ((x - ones * 0x21) & ~x & high) | ((comma - ones) & ~comma & high);
            if (hit) return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
    while (p < end && !kClasses.endsField[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

inline bool needsQuotes(std::string_view field) {
    for (unsigned char c : field)
        if (kClasses.quoted[c]) return true;
    return false;
}

// a..z upper-cased in place, eight bytes at a time where a whole word remains.
void upperInPlace(char* p, size_t size) {
    char* const end = p + size;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
        for (; end - p >= 8; p += 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            const uint64_t low7 = x & ~high;
            const uint64_t fromA = low7 + ones * (0x80 - 'a');   // high bit: at least 'a'
            const uint64_t pastZ = low7 + ones * (0x7F - 'z');   // high bit: beyond 'z'
            const uint64_t lower = fromA & ~pastZ & ~x & high;   // ~x: not a byte above 127
            if (lower) {
                x ^= lower >> 2;   // 0x80 >> 2 is the case bit
                std::memcpy(p, &x, 8);
            }
        }
    }
    for (; p < end; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// A field of the split line, trimmed of blanks and control characters.
std::string_view trimmed(std::string_view f) {
    size_t b = 0, e = f.size();
    while (b < e && static_cast<unsigned char>(f[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(f[e - 1]) <= ' ') --e;
    return f.substr(b, e - b);
}

}  // namespace

// Upper-casing the line before it is split gives the same fields: the split looks at no letter.
size_t SplitLineColumns(std::string_view line, std::string& copy, std::string_view* columns, size_t n) {
    copy.assign(line);
    upperInPlace(copy.data(), copy.size());
    const size_t found = SplitCommaTextInPlace(copy.data(), copy.size(), columns, n);
    for (size_t i = 0; i < n; ++i) columns[i] = i < found ? trimmed(columns[i]) : std::string_view();
    return found;
}

void SplitCommaText(std::string_view line, std::vector<std::string>& fields) {
    // Fields are assigned into the strings already in the vector, so a reused vector keeps
    // their buffers from line to line.
    size_t count = 0;
    auto next = [&]() -> std::string& {
        if (count < fields.size()) {
            fields[count].clear();
            return fields[count++];
        }
        fields.emplace_back();
        return fields[count++];
    };

    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
    while (p < end) {
        std::string& field = next();
        if (*p == '"') {
            ++p;
            // Runs to the closing quote; "" inside stands for one quote. An unclosed quote
            // takes the rest of the line.
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (!q) {
                    field.append(p, end);
                    p = end;
                    break;
                }
                field.append(p, q);
                p = q + 1;
                if (p < end && *p == '"') {
                    field.push_back('"');
                    ++p;
                    continue;
                }
                break;
            }
        } else {
            const char* start = p;
            while (p < end && !kClasses.endsField[static_cast<unsigned char>(*p)]) ++p;
            field.assign(start, p);
        }
        while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        if (p < end && *p == ',') {
            if (p + 1 == end) next();   // a comma at the very end: one more, empty, field
            ++p;
            while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        }
    }
    fields.resize(count);
}

size_t SplitCommaTextInPlace(char* line, size_t size, std::string_view* fields, size_t maxFields) {
    size_t count = 0;
    char* p = line;
    char* const end = line + size;
    while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
    while (p < end && count < maxFields) {
        if (*p == '"') {
            ++p;
            // The text moves left over each "" it drops; it never overtakes what is still to
            // be read.
            char* const start = p;
            char* out = p;
            for (;;) {
                char* q = static_cast<char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (!q) q = end;
                if (out != p) std::memmove(out, p, static_cast<size_t>(q - p));
                out += q - p;
                if (q == end) {
                    p = end;
                    break;
                }
                p = q + 1;
                if (p < end && *p == '"') {
                    *out++ = '"';
                    ++p;
                    continue;
                }
                break;
            }
            fields[count++] = std::string_view(start, static_cast<size_t>(out - start));
        } else {
            const char* start = p;
            p += unquotedEnd(p, end) - p;
            fields[count++] = std::string_view(start, static_cast<size_t>(p - start));
            // Most often a comma follows, then the next field at once.
            if (end - p > 1 && *p == ',' && !isBlank(static_cast<unsigned char>(p[1]))) {
                ++p;
                continue;
            }
        }
        while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        if (p < end && *p == ',') {
            if (p + 1 == end && count < maxFields) fields[count++] = std::string_view();
            ++p;
            while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        }
    }
    return count;
}

std::vector<std::string> SplitCommaText(std::string_view line) {
    std::vector<std::string> fields;
    SplitCommaText(line, fields);
    return fields;
}

void AppendCommaField(std::string& out, std::string_view f) {
    if (!needsQuotes(f)) {
        out.append(f);
        return;
    }
    out.push_back('"');
    size_t from = 0;
    for (;;) {
        size_t q = f.find('"', from);
        if (q == std::string_view::npos) {
            out.append(f.substr(from));
            break;
        }
        out.append(f.substr(from, q + 1 - from));
        out.push_back('"');
        from = q + 1;
    }
    out.push_back('"');
}

char* commatext::WriteQuotedField(char* out, std::string_view f) {
    *out++ = '"';
    for (;;) {
        const size_t q = f.find('"');
        const size_t n = q == std::string_view::npos ? f.size() : q + 1;
        if (n) std::memcpy(out, f.data(), n);
        out += n;
        if (q == std::string_view::npos) break;
        *out++ = '"';
        f.remove_prefix(n);
    }
    *out++ = '"';
    return out;
}

void AppendCommaText(std::string& out, const std::vector<std::string>& fields) {
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"";
        return;
    }
    bool first = true;
    for (const std::string& f : fields) {
        if (!first) out.push_back(',');
        first = false;
        AppendCommaField(out, f);
    }
}

std::string JoinCommaText(const std::vector<std::string>& fields) {
    std::string out;
    AppendCommaText(out, fields);
    return out;
}
