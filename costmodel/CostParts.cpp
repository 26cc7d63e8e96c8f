#include "costmodel/CostParts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/TextUtil.h"

namespace costmodel {
namespace {

// name is base name + part number (decimal, no leading zero) + one of the endings.
bool isPartName(std::string_view name, std::string_view baseName, const std::vector<std::string_view>& endings) {
    if (name.size() <= baseName.size() || !SameTextNoCase(name.substr(0, baseName.size()), baseName)) return false;
    std::string_view rest = name.substr(baseName.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || rest[0] == '0') return false;
    rest.remove_prefix(digits);
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view ending) { return SameTextNoCase(rest, ending); });
}

// A text file named like a part may be another account's rated bid (ACME2.TXT beside the parts
// of ACME): only a file that begins as a Format 11 file is one.
bool isFormat11File(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[10] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n >= 9 && std::memcmp(head, "FORMAT 11", 9) == 0 && (n == 9 || head[9] == '\r' || head[9] == '\n');
}

void removeParts(const std::string& folder, const std::string& baseName,
                 const std::vector<std::string_view>& endings) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir.get()))
        if (isPartName(entry->d_name, baseName, endings)) doomed.emplace_back(entry->d_name);
    dir.reset();
    for (const std::string& name : doomed) {
        const std::string path = folder + name;
        struct stat st;
        // A folder of that name is no part; a link is removed, never what it points at.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const bool text = SameTextNoCase(std::string_view(name).substr(name.size() - 4), ".txt");
        if (text && S_ISREG(st.st_mode) && !isFormat11File(path)) continue;
        ::unlink(path.c_str());
    }
}

}  // namespace

std::vector<int> CostParts::CostTables() const {
    std::vector<int> tables;
    if (!written) return tables;
    for (int part : made) {
        if (!std::binary_search(ran.begin(), ran.end(), part)) break;
        tables.push_back(part);
    }
    return tables;
}

void RemoveEarlierParts(const std::string& ratedDir, const std::string& vtOutDir, const std::string& baseName) {
    if (baseName.empty()) return;
    removeParts(ratedDir, baseName, {".txt"});
    removeParts(vtOutDir, baseName, {".txt", "COST.dbf", "COST.cdx", "IMP.dbf", "IMP.cdx"});
}

}  // namespace costmodel
