/*
 * Reads the job options coded at the end of a file's name part as an underscore and three letters,
 * splits off an optional month, and checks names for characters unfit for log lines or lists.
 */
#include "util/JobNames.h"

#include "log/MessLog.h"

namespace {

// Length of the name part: the name without the extension, which runs from the last full
// stop of the file's own name on.
size_t namePartLength(const std::string& name) {
    // For "JOB_DAR.txt" the last dot is at 7, so the name part is "JOB_DAR"; a dot only in a
    // folder name, as in "a.b/JOB_DAR", leaves the whole name.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return name.size();
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos && slash > dot) return name.size();
    return dot;
}

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsJobFile(const std::string& name) {
    size_t len = namePartLength(name);
    if (len < 4) return false;
    // The letters are matched in upper case only here, while JobOptions upper-cases lower-case
    // letters.
    const char consolidation = name[len - 3], costModel = name[len - 2];
    return name[len - 4] == '_' &&
           (consolidation == 'D' || consolidation == 'L' || consolidation == 'N') &&
           (costModel == 'A' || costModel == 'F' || costModel == 'H' || costModel == 'M');
}

void JobOptions(const std::string& name, std::string& consolidation, std::string& costModel,
                bool& rate) {
    size_t len = namePartLength(name);
    // Without the underscore the outputs are left as they were; the letters are not checked
    // against the allowed sets.
    if (len < 4 || name[len - 4] != '_') return;
    consolidation = std::string(1, upper(name[len - 3]));
    costModel = std::string(1, upper(name[len - 2]));
    rate = upper(name[len - 1]) == 'R';
}

void JobMonthAndPlainName(const std::string& name, std::string& month, std::string& plainName) {
    month.clear();
    plainName = name;
    size_t len = namePartLength(name);
    if (len <= 3 || name[len - 4] != '_') return;
    std::string base = name.substr(0, len - 4);
    // A month is four characters after another underscore: "Bid_2403_DAR.txt" gives month 2403 and
    // plain name Bid.txt.
    if (base.size() > 4 && base[base.size() - 5] == '_') {
        month = base.substr(base.size() - 4);
        base.resize(base.size() - 5);
    }
    plainName = base + name.substr(len);
}

std::string JobNameFault(const std::string& name) {
    std::string fault;
    for (unsigned char c : name) {
        if (c == '\r' || c == '\n') return "a line break";
        // A line break returns at once; otherwise a control character, tab included, outranks a
        // comma wherever each appears.
        if (c < 0x20 || c == 0x7f) fault = "a control character";
        else if (c == ',' && fault.empty()) fault = "a comma";
    }
    return fault;
}

std::string VisibleName(const std::string& name) {
    std::string out;
    AppendVisible(out, name);
    return out;
}
