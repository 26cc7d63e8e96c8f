#include "log/LogFormat.h"

#include <charconv>

namespace logfmt {

namespace {

// Widths and precisions above this are refused rather than allocated.
constexpr long kMaxWidth = 4096;

bool readNumber(const std::string& f, size_t& i, long& value) {
    size_t start = i;
    value = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        value = value * 10 + (f[i] - '0');
        if (value > kMaxWidth * 10) value = kMaxWidth * 10;
        ++i;
    }
    return i > start;
}

}  // namespace

bool Format(const std::string& format, const LogArg* args, size_t count, std::string& out,
            std::string& error) {
    const std::string invalid = "Format '" + format + "' invalid or incompatible with argument";
    const std::string missing = "No argument for format '" + format + "'";
    out.clear();
    out.reserve(format.size() + 32);
    size_t next = 0;   // next argument
    const std::string& f = format;
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (++i >= f.size()) {
            error = invalid;
            return false;
        }
        if (f[i] == '%') {
            out.push_back('%');
            continue;
        }
        // optional argument index "N:"
        size_t save = i;
        long number = 0;
        if (readNumber(f, i, number) && i < f.size() && f[i] == ':') {
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < f.size() && f[i] == '-') {
            left = true;
            ++i;
        }
        // A width or precision given as '*' takes the next argument, which must be a number.
        auto takeStar = [&](long& value) {
            if (next >= count) {
                error = missing;
                return false;
            }
            if (args[next].isText()) {
                error = invalid;
                return false;
            }
            value = static_cast<long>(args[next++].number());
            ++i;
            return true;
        };
        long width = -1, precision = -1;
        if (i < f.size() && f[i] == '*') {
            if (!takeStar(width)) return false;
        } else if (!readNumber(f, i, width)) {
            width = -1;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                if (!takeStar(precision)) return false;
            } else if (!readNumber(f, i, precision)) {
                precision = 0;
            }
        }
        if (width > kMaxWidth || precision > kMaxWidth) {
            error = invalid;
            return false;
        }
        if (i >= f.size()) {
            error = invalid;
            return false;
        }
        char type = f[i];
        if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
        if (type != 's' && type != 'd') {
            error = invalid;
            return false;
        }
        if (next >= count) {
            error = missing;
            return false;
        }
        const LogArg& a = args[next++];
        std::string piece;
        if (type == 's') {
            if (!a.isText()) {
                error = invalid;
                return false;
            }
            piece = a.text();
            if (precision >= 0 && static_cast<size_t>(precision) < piece.size())
                piece.resize(static_cast<size_t>(precision));
        } else {
            if (a.isText()) {
                error = invalid;
                return false;
            }
            long long v = a.number();
            char buf[32];
            unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                           : static_cast<unsigned long long>(v);
            auto r = std::to_chars(buf, buf + sizeof buf, mag);
            std::string digits(buf, r.ptr);
            if (precision > 0 && digits.size() < static_cast<size_t>(precision))
                digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
            piece = (v < 0 ? "-" : "") + digits;
        }
        if (width > 0 && piece.size() < static_cast<size_t>(width)) {
            size_t pad = static_cast<size_t>(width) - piece.size();
            if (left)
                piece.append(pad, ' ');
            else
                piece.insert(0, pad, ' ');
        }
        out += piece;
    }
    return true;
}

}  // namespace logfmt
