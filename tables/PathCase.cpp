// Case-blind resolution of file names: the exact spelling wins; otherwise each missing
// component is matched without regard to case against the entries of its folder.
#include "tables/PathCase.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace tables {
namespace {
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool equalNoCase(const std::string& a, const char* b) {
    size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (y == 0) return false;
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return b[n] == 0;
}

// The entry of folder dir (with trailing '/', or empty for the current folder) whose name
// equals name without regard to case; when several do, the first in byte order.
bool matchEntry(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    std::vector<std::string> hits;
    while (struct dirent* e = ::readdir(d)) {
        if (equalNoCase(name, e->d_name)) hits.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (hits.empty()) return false;
    found = *std::min_element(hits.begin(), hits.end());
    return true;
}
}  // namespace

std::string resolvePathNoCase(const std::string& path) {
    if (path.empty() || exists(path)) return path;
    // Walk the components: keep the longest prefix that exists as spelled, resolve the rest.
    std::vector<std::string> parts;
    const bool absolute = path[0] == '/';
    size_t start = absolute ? 1 : 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string current(absolute ? 1 : 0, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part.empty() || part == "." || part == "..") {
            current += part;
            if (!last) current += '/';
            continue;
        }
        std::string candidate = current + part;
        if (!exists(candidate)) {
            std::string found;
            if (!matchEntry(current, part, found)) return path;
            candidate = current + found;
        }
        current = candidate;
        if (!last) current += '/';
    }
    return current;
}

bool fileExistsNoCase(const std::string& path) {
    return exists(resolvePathNoCase(path));
}
}  // namespace tables
