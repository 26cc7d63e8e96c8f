#pragma once
// The web front end's audit trail: who signed in (or failed to), uploaded, downloaded, priced
// or saved what, when. One tab-separated line an event in log/web-audit.log of the
// installation, only ever appended to (O_APPEND; the program never rewrites it):
//   2024-05-01T09:30:12Z <TAB> user <TAB> address <TAB> event <TAB> detail
// Control characters and tabs in any field are written as \xHH.
#include <mutex>
#include <string>
#include <vector>

namespace web {

class Audit {
public:
    explicit Audit(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    // false when the line could not be written (also said on standard error).
    bool Record(const std::string& user, const std::string& address, const std::string& event,
                const std::string& detail);
    // The last lines, newest last (at most limit, from the file's last MiB).
    std::vector<std::string> Last(size_t limit);

private:
    std::mutex lock_;
    std::string path_;
};

std::string IsoNow();

}  // namespace web
