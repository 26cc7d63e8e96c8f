#pragma once
// The cost model's input file: the line "FORMAT 11", then one record of 84 comma-separated
// fields per line. A field inside double quotes may hold commas, blanks and doubled quotes.
// These readers take bytes and never touch a file, so they can be fed anything.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

inline constexpr int kFormat11Fields = 84;
// A line longer than this is not a record; it is skipped without being held whole.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// True for the header line ("FORMAT 11", blanks and a CR around it allowed).
bool IsFormat11Header(std::string_view line);

enum class LineFault { None, Empty, FieldCount, UnbalancedQuote, TextAfterQuote, TooLong };
// Text of a fault for the import table ("84 fields expected, 12 found" for FieldCount).
std::string DescribeFault(LineFault fault, int fieldsFound);

// The fields of one record; views point into the line or into the record's own scratch
// (fields that needed unquoting). Valid until the next Split.
struct Format11Record {
    std::array<std::string_view, kFormat11Fields> field;  // field[0] is field 1
    int fieldsFound = 0;
    // Field n (1-based) as written in the file's numbering.
    std::string_view operator[](int n) const { return field[static_cast<size_t>(n - 1)]; }

    std::array<std::string, kFormat11Fields> scratch;
};

// Splits one line (without its line end; a trailing CR is dropped). Every field is split
// even past 84 so the count is reported.
LineFault SplitFormat11Line(std::string_view line, Format11Record& out);

// Cuts a byte stream into lines (LF or CR LF). Feed it blocks; it calls back with each line.
// A line over kMaxLineBytes is reported once as too long and its bytes are dropped as they
// come, so memory stays bounded whatever the input.
class LineCutter {
public:
    // fn(std::string_view line, bool tooLong)
    template <class Fn>
    void feed(std::string_view block, Fn&& fn) {
        size_t pos = 0;
        while (pos < block.size()) {
            size_t nl = block.find('\n', pos);
            std::string_view piece = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            if (!tooLong_) {
                if (pending_.size() + piece.size() > kMaxLineBytes) {
                    tooLong_ = true;
                    pending_.clear();
                } else if (nl != std::string_view::npos && pending_.empty()) {
                    fn(piece, false);  // the common case: the whole line in this block
                    pos = nl + 1;
                    continue;
                } else {
                    pending_.append(piece);
                }
            }
            if (nl == std::string_view::npos) return;
            emit(fn);
            pos = nl + 1;
        }
    }
    // The last line when the input did not end with a line break.
    template <class Fn>
    void finish(Fn&& fn) {
        if (!pending_.empty() || tooLong_) emit(fn);
    }

private:
    template <class Fn>
    void emit(Fn& fn) {
        if (tooLong_) fn(std::string_view(), true);
        else fn(std::string_view(pending_), false);
        pending_.clear();
        tooLong_ = false;
    }
    std::string pending_;
    bool tooLong_ = false;
};

}  // namespace vt
