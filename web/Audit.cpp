/*
 * Appends escaped, tab-separated event lines to one file and reads the newest ones back. Record
 * builds the line, then under the mutex opens, writes and closes the file for each event. Last
 * reads only the tail of that file under the same mutex.
 */
#include "web/Audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace web {

namespace {

std::string field(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Bytes below 0x20 and DEL become \xHH, so a tab or line break in a field cannot add a
        // column or a line.
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string IsoNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

bool Audit::Record(const std::string& user, const std::string& address, const std::string& event,
                   const std::string& detail) {
    const std::string line = IsoNow() + "\t" + field(user.empty() ? "-" : user) + "\t" + field(address) + "\t" +
                             field(event) + "\t" + field(detail) + "\n";
    std::lock_guard<std::mutex> hold(lock_);
    // Opening once per event with O_APPEND puts each line at the end of the file as it is at that
    // moment; O_NOFOLLOW refuses a link at the path.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // errno is taken here, before close can change it.
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "tsbids web: the audit line could not be written to %s (%s): %s", path_.c_str(),
                          std::strerror(error), line.c_str());
    return ok;
}

std::vector<std::string> Audit::Last(size_t limit) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> hold(lock_);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lines;
    struct stat st {};
    ::fstat(fd, &st);
    const off_t window = 1 << 20;
    const off_t from = st.st_size > window ? st.st_size - window : 0;
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    ::close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    size_t start = 0;
    // When reading starts mid-file, everything up to the first line end belongs to a partial line.
    if (from > 0) start = text.find('\n') + 1;   // the first line is cut
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without its line end is left out.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Example: 300 lines with a limit of 100 drop the first 200.
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    return lines;
}

}  // namespace web
