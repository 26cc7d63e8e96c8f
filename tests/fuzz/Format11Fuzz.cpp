// The cost model's Format 11 reader. Input: a Format 11 file. Properties: the line cutter gives
// the same lines whatever the blocks it is fed in, a line over the limit is reported once as
// too long and never held; the header is recognised only as "FORMAT 11" with blanks, a CR or a
// byte order mark around it; a record accepted has 84 fields, written back as the bid system
// writes them it splits to the same fields; a line without quotes splits at every comma.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "util/CommaText.h"
#include "engines/costmodel/Format11.h"

namespace {

struct Cut {
    std::string text;
    bool tooLong;
    bool operator==(const Cut&) const = default;
};

// The lines as the cutter promises them: split at LF, the last one only when not empty, a line
// longer than the limit as an empty "too long".
std::vector<Cut> expectedLines(std::string_view in) {
    std::vector<Cut> out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t nl = in.find('\n', pos);
        std::string_view line = in.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.size() > vt::kMaxLineBytes) out.push_back({"", true});
        else out.push_back({std::string(line), false});
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

std::vector<Cut> cutInBlocks(std::string_view in, size_t block) {
    std::vector<Cut> out;
    vt::LineCutter cutter;
    auto fn = [&](std::string_view line, bool tooLong) {
        FUZZ_CHECK(line.size() <= vt::kMaxLineBytes);
        FUZZ_CHECK(!tooLong || line.empty());
        out.push_back({std::string(line), tooLong});
    };
    for (size_t pos = 0; pos < in.size(); pos += block) cutter.feed(in.substr(pos, block), fn);
    cutter.finish(fn);
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool headerAsWritten(std::string_view line) {
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line == "FORMAT 11";
}

void checkRecord(std::string_view line, vt::Format11Record& rec, vt::Format11Record& again) {
    using vt::LineFault;
    const LineFault fault = vt::SplitFormat11Line(line, rec);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    FUZZ_CHECK((fault == LineFault::Empty) == bare.empty());
    FUZZ_CHECK(vt::DescribeFault(fault, rec.fieldsFound).empty() == (fault == LineFault::None));
    if (fault == LineFault::None) FUZZ_CHECK(rec.fieldsFound == vt::kFormat11Fields);
    if (fault == LineFault::FieldCount) FUZZ_CHECK(rec.fieldsFound > 0 && rec.fieldsFound != vt::kFormat11Fields);
    if (fault != LineFault::None && fault != LineFault::FieldCount) FUZZ_CHECK(rec.fieldsFound == 0);
    if (bare.find('"') == std::string_view::npos && !bare.empty()) {
        // Plain fields: one more than the commas, each the text between them.
        FUZZ_CHECK(fault == LineFault::None || fault == LineFault::FieldCount);
        FUZZ_CHECK(rec.fieldsFound == static_cast<int>(std::count(bare.begin(), bare.end(), ',')) + 1);
        size_t pos = 0;
        for (int n = 1; n <= std::min(rec.fieldsFound, vt::kFormat11Fields); ++n) {
            size_t c = bare.find(',', pos);
            FUZZ_CHECK(rec[n] == bare.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
            pos = c + 1;
        }
    }
    if (fault != LineFault::None) return;
    // Written back as the writer writes it, the record reads the same.
    std::string written;
    for (int n = 1; n <= vt::kFormat11Fields; ++n) {
        if (n > 1) written += ',';
        AppendCommaField(written, rec[n]);
    }
    written += '\r';
    FUZZ_CHECK(vt::SplitFormat11Line(written, again) == LineFault::None);
    for (int n = 1; n <= vt::kFormat11Fields; ++n) FUZZ_CHECK(again[n] == rec[n]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::asText(data, size);

    // A first byte 0x01 stands for a long input: the rest repeated past the line limit. Only
    // the cutter is checked on it; the records are checked on inputs of their own size.
    std::string big;
    const bool longInput = !in.empty() && in[0] == '\x01';
    if (longInput) {
        std::string_view unit = in.substr(1);
        if (unit.empty()) unit = "x";
        while (big.size() <= vt::kMaxLineBytes + 16) big += unit;
        in = big;
    }

    const std::vector<Cut> expected = expectedLines(in);
    FUZZ_CHECK(cutInBlocks(in, std::max<size_t>(in.size(), 1)) == expected);
    const size_t block = size == 0 ? 1 : 1 + data[size - 1] % 16;
    FUZZ_CHECK(cutInBlocks(in, in.size() > 4096 ? block * 997 : block) == expected);

    if (longInput) return 0;
    auto rec = std::make_unique<vt::Format11Record>();
    auto again = std::make_unique<vt::Format11Record>();
    bool header = true;
    for (const Cut& line : expected) {
        if (header) {
            FUZZ_CHECK(vt::IsFormat11Header(line.text) == headerAsWritten(line.text));
            header = false;
            continue;
        }
        if (!line.tooLong) checkRecord(line.text, *rec, *again);
    }
    return 0;
}
