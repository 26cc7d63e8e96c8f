#include "engines/costmodel/RunLog.h"

#include <unistd.h>

#include <ctime>

namespace vt {

RunLog::~RunLog() {
    if (file_) std::fclose(file_);
}

bool RunLog::openFile(const std::string& folder) {
    file_ = std::fopen((folder + "/vt2bidui.log").c_str(), "ae");
    return file_ != nullptr;
}

void RunLog::line(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "vt2bidui: %s\n", text.c_str());
    if (file_) {
        std::fprintf(file_, "%s [%ld] %s\n", stamp, static_cast<long>(::getpid()), text.c_str());
        std::fflush(file_);
    }
}

}  // namespace vt
