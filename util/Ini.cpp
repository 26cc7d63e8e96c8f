/*
 * Holds a settings file as its list of lines, without CR or LF, and edits it line by line so
 * untouched lines keep their exact text. Load reads the whole file and Parse splits it;
 * findSection and findKey locate lines through the case-insensitive SameTextNoCase, and Read,
 * ReadString and ReadInteger build on them, while WriteString replaces or inserts a single line.
 * Save joins the lines with CR LF and replaces the file through a temporary beside it, falling
 * back to rewriting the file in place when the folder refuses new files.
 */
#include "util/Ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "util/TextUtil.h"
#include "tables/FreshFile.h"

namespace {

// A CR left inside a line's text (Parse removes only one before each LF) is trimmed like a blank.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The first line may start with a UTF-8 byte order mark, which is no part of its text.
std::string_view lineText(const std::string& line, size_t index) {
    std::string_view v(line);
    if (index == 0 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    return v;
}

bool sectionOf(std::string_view line, std::string_view& name) {
    line = trim(line);
    if (line.empty() || line[0] != '[') return false;
    // The name is what lies between '[' and the first ']'; anything after it is ignored, so "[A] ;
    // x" names section A.
    size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(line.substr(1, close - 1));
    return true;
}

bool keyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = trim(line);
    // Section lines and lines starting with ';' are never keys; a line with no '=' or an empty key
    // is skipped, and the value runs to the line's end, so "a = b=c" gives key a and value b=c.
    if (t.empty() || t[0] == '[' || t[0] == ';') return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return !key.empty();
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// lines_ and error are cleared first, so a missing or failed load leaves an empty file and no
// stale reason.
IniFile::LoadResult IniFile::Load(const std::string& path, std::string& error) {
    lines_.clear();
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR, a path running through something that is not a folder, counts as missing, not
        // unreadable.
        if (errno == ENOENT || errno == ENOTDIR) return LoadResult::Missing;
        error = std::strerror(errno);
        return LoadResult::Unreadable;
    }
    std::string content;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return LoadResult::Unreadable;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    Parse(content);
    return LoadResult::Loaded;
}

void IniFile::Parse(const std::string& content) {
    lines_.clear();
    size_t pos = 0;
    while (pos < content.size()) {
        size_t lf = content.find('\n', pos);
        size_t end = lf == std::string::npos ? content.size() : lf;
        size_t stop = end;
        // Only one CR right before the LF is dropped; an LF at the very end adds no empty last
        // line, while "\n\n" gives two empty lines.
        if (stop > pos && content[stop - 1] == '\r') --stop;
        lines_.emplace_back(content, pos, stop - pos);
        pos = lf == std::string::npos ? content.size() : lf + 1;
    }
}

std::optional<IniFile::Range> IniFile::findSection(const std::string& section) const {
    std::string_view name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!sectionOf(lineText(lines_[i], i), name) || !SameTextNoCase(name, section)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && !sectionOf(lines_[end], name)) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> IniFile::findKey(const Range& r, const std::string& key) const {
    std::string_view k, v;
    // Starts after the header; the first matching key wins, so later duplicates are ignored.
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (keyOf(lines_[i], k, v) && SameTextNoCase(k, key)) return i;
    return std::nullopt;
}

std::optional<std::string> IniFile::Read(const std::string& section, const std::string& key) const {
    auto r = findSection(section);
    if (!r) return std::nullopt;
    auto i = findKey(*r, key);
    if (!i) return std::nullopt;
    std::string_view k, v;
    keyOf(lines_[*i], k, v);
    // Only one pair of like quotes around the whole value is removed: "ab" in double quotes reads
    // as ab, while a value opening with " and closing with ' stays as it is, and so does a lone
    // quote.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    auto v = Read(section, key);
    return v ? *v : fallback;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    auto v = Read(section, key);
    long long n = 0;
    // Range checked on a long long, so a value such as 3000000000 falls back instead of wrapping.
    if (!v || !ToWholeNumber(*v, n) || n < INT_MIN || n > INT_MAX) return fallback;
    return static_cast<int>(n);
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    // The NUL must be passed with an explicit length: a plain C string would end the set at it and
    // miss it.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    const std::string line = key + "=" + value;
    auto r = findSection(section);
    if (!r) {
        // A blank line separates the new section from a last line that holds text; an empty file
        // gets none.
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return true;
    }
    if (auto i = findKey(*r, key)) {
        lines_[*i] = line;
        return true;
    }
    // After the section's last line that is not blank, so blank lines before the next
    // section stay where they are.
    size_t at = r->end;
    while (at > r->header + 1 && trim(lines_[at - 1]).empty()) --at;
    // Header at 0, key at 1, blank at 2 and next header at 3: end is 3, at steps back to 2, and
    // the new key goes in at 2, before the blank.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
    return true;
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

std::string IniFile::Text() const {
    std::string out;
    for (const std::string& l : lines_) {
        out += l;
        // Every line, the last included, ends with CR LF.
        out += "\r\n";
    }
    return out;
}

// A folder we may not create files in, holding a file we may write (a settings file made
// writable for its users in a protected program folder): the file is rewritten where it is.
bool IniFile::saveInPlace(const std::string& target, std::string& error) const {
    int fd = tables::OpenNoFollow(target, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, Text()) && ::fsync(fd) == 0;
    // errno is kept right after writing and fsync, before close can change it; a close error
    // replaces it only when the write itself went well.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) error = std::strerror(err);
    return ok;
}

bool IniFile::Save(const std::string& path, std::string& error) const {
    // A new file renamed onto the name: a link there is replaced, never written through.
    const std::string& target = path;
    struct stat st;
    mode_t mode = 0644;
    // An existing regular file passes its permission bits to the new one; a new file, or a link at
    // the name, gets 0644.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    std::string temp;
    int fd = tables::CreateBeside(target, temp, 0600);
    // Without the right to create files beside the target, the file is rewritten in place instead;
    // other creation errors fail.
    if (fd < 0 && (errno == EACCES || errno == EPERM)) return saveInPlace(target, error);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The mode is set after writing and before rename, so the file under the final name has its
    // mode at once; fsync before rename keeps the name from pointing at unwritten data.
    bool ok = writeAll(fd, Text()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed and the old file is left as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        error = std::strerror(err);
        return false;
    }
    return true;
}
