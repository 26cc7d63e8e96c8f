#include "core/StatusLine.h"

#include <filesystem>

#include "util/JobNames.h"

namespace {

void add(std::string& line, const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += "  |  ";
    line += part;
}

std::string clock(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S %d/%m/%y", &tm);
    return buffer;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string StatusLineText(const StatusLineState& s) {
    std::string line;
    add(line, s.notice);
    add(line, s.status);
    if (!s.busy && !s.lastJob.empty())
        add(line, "Last job: " + s.lastJob + (s.lastJobDelivered ? " finished " : " failed ") + clock(s.lastJobAt));
    if (s.busy && s.status.empty()) add(line, "Processing...");
    return line;
}

std::string UploadNotice(const UploadReport& report) {
    if (!report.monthValid) return "";
    int moved = 0;
    std::string refused;
    for (const UploadedFile& f : report.files) {
        switch (f.state) {
            case UploadedFile::State::Moved: ++moved; break;
            case UploadedFile::State::Incomplete:
                add(refused, fileName(f.path) + ": incomplete option settings, NOT Uploaded!");
                break;
            case UploadedFile::State::NotMoved:
                add(refused, fileName(f.path) + ": could not be moved to " + f.target + ", NOT Uploaded!");
                break;
            case UploadedFile::State::Refused:
                add(refused, VisibleName(fileName(f.path)) + ": the job name holds " + f.why + ", NOT Uploaded!");
                break;
        }
    }
    std::string line = refused;
    if (report.files.empty()) add(line, "Nothing to upload");
    else add(line, std::to_string(moved) + (moved == 1 ? " file" : " files") + " uploaded");
    return line;
}
