// A bid file: read line by line, every line split into fields, pick-ups grouped by date,
// and the rated copy written (header unchanged, lines joined again with CR LF) and read back.
// Properties: the reader gives the lines of the file; split -> join -> split gives the same
// fields; fields joined and split come back unchanged; the rated copy reads back as written;
// the in-place split of a line gives the fields the copying split gives, or the first of them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "util/CommaText.h"
#include "util/TextUtil.h"
#include "bid/LineReader.h"
#include "bid/PickupGroups.h"

namespace {

using Fields = std::vector<std::string>;

// The lines of a text as the bid format defines them: ended by LF, one CR before it dropped,
// the last line may lack its LF.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::vector<std::string> readLines(const std::string& path) {
    LineReader reader;
    FUZZ_CHECK(reader.open(path));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const std::string bidPath = fuzz::scratchDir() + "BID_DNR.TXT";
    const std::string ratedPath = fuzz::scratchDir() + "t_BID_DNR.TXT";
    fuzz::writeFile(bidPath, text);

    const std::vector<std::string> lines = readLines(bidPath);
    FUZZ_CHECK(lines == linesOf(text));

    std::string rated;
    std::vector<Fields> written;
    PickupGroups groups;
    Fields fields, again;
    std::vector<std::string_view> views;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {  // the header is copied as it stands
            rated += lines[0];
            rated += "\r\n";
            continue;
        }
        SplitCommaText(lines[i], fields);
        for (size_t cap : {fields.size() + 1, fields.size() / 2}) {
            std::string copy = lines[i];
            views.resize(cap);
            const size_t n = SplitCommaTextInPlace(copy.data(), copy.size(), views.data(), cap);
            FUZZ_CHECK(n == std::min(cap, fields.size()));
            for (size_t k = 0; k < n; ++k) FUZZ_CHECK(views[k] == fields[k]);
        }
        const std::string joined = JoinCommaText(fields);
        SplitCommaText(joined, again);
        FUZZ_CHECK(again == fields);

        long long pieces = 0;
        if (!ToWholeNumber(FieldOfLine(fields, 2), pieces)) pieces = 0;
        groups.add(FieldOfLine(fields, 13), pieces);

        AppendCommaText(rated, fields);
        rated += "\r\n";
        written.push_back(fields);
    }
    FUZZ_CHECK(groups.keys().size() == groups.sums().size());

    // The rated copy, as the next stage reads it.
    fuzz::writeFile(ratedPath, rated);
    const std::vector<std::string> back = readLines(ratedPath);
    FUZZ_CHECK(back.size() == lines.size());
    if (!lines.empty()) FUZZ_CHECK(back[0] == lines[0]);
    for (size_t i = 1; i < back.size(); ++i) {
        SplitCommaText(back[i], fields);
        FUZZ_CHECK(fields == written[i - 1]);
    }

    // Any fields at all (the lines themselves, with blanks, quotes and commas inside) survive
    // a join and a split.
    SplitCommaText(JoinCommaText(lines), again);
    FUZZ_CHECK(again == lines);
    return 0;
}
