/*
 * Builds the one-line texts of the status line and of the upload notice from plain state and
 * reports, without calling the window. StatusLineText joins its parts with "  |  ", skipping empty
 * ones, and uses the busy flag to choose between the last job's outcome and a "Processing..."
 * filler. ProgressText and UploadNotice build such parts from a job snapshot and an upload report,
 * and the grouping helpers format the counts they show.
 */
#include "core/StatusLine.h"

#include <filesystem>
#include <vector>

#include "util/JobNames.h"
#include "util/TextUtil.h"

namespace {

void add(std::string& line, const std::string& part) {
    // Skipping empty parts keeps two separators from standing side by side.
    if (part.empty()) return;
    if (!line.empty()) line += "  |  ";
    line += part;
}

std::string clock(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    // Local time as hours:minutes:seconds, then day/month/two-digit year.
    std::strftime(buffer, sizeof buffer, "%H:%M:%S %d/%m/%y", &tm);
    return buffer;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent folder, so "." stands in for the current one.
    return folder.empty() ? "." : folder;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // {"A","B","C"} gives "A, B and C"; a single part stands alone.
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

}  // namespace

std::string StatusLineText(const StatusLineState& s) {
    std::string line;
    add(line, s.notice);
    add(line, s.progress);
    add(line, s.status);
    // The last job is shown only while idle, so a running job's progress is not followed by the
    // previous job's outcome.
    if (!s.busy && !s.lastJob.empty())
        add(line, "Last job: " + s.lastJob + (s.lastJobDelivered ? " finished " : " failed ") + clock(s.lastJobAt));
    if (s.busy && s.status.empty() && s.progress.empty()) add(line, "Processing...");
    return line;
}

std::string GroupedCount(long long n) {
    // Commas are inserted into the magnitude's digits every three places from the right, and the
    // sign is added afterwards: -1234567 gives "-1,234,567".
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return n < 0 ? "-" + digits : digits;
}

std::string GroupedFixed(double value, int decimals) {
    std::string text = FormatFixed(value, decimals);
    const size_t first = text[0] == '-' ? 1 : 0;
    const size_t digits = text.find_first_not_of("0123456789", first);
    const size_t end = digits == std::string::npos ? text.size() : digits;
    // Only a number gets separators, not "NAN" or "INF".
    if (end == first) return text;
    // If the integer part ends at a ',', that comma is the decimal separator, so '.' groups the
    // thousands instead.
    const char separator = end < text.size() && text[end] == ',' ? '.' : ',';
    // For "1234567.89", end is 7, so commas go in at 4 and then at 1, giving "1,234,567.89"; the
    // limit first + 3 keeps a minus sign out of the count.
    for (size_t at = end; at > first + 3; at -= 3) text.insert(at - 3, 1, separator);
    return text;
}

std::string ProgressText(const core::JobStatus& status) {
    if (status.job.empty()) return "";
    std::string text = status.job;
    if (status.stage.empty()) return text + ": starting";
    text += ": " + status.stage;
    // Lines are counted by the bid's processing and the cost model's input; a later stage
    // still carries the cost model's count, which says nothing of it.
    const bool countsLines = status.stage == "bid processing" || status.stage == "cost model";
    if (countsLines && (status.linesDone > 0 || status.linesTotal > 0)) {
        text += ", " + GroupedCount(status.linesDone);
        // The total is shown only when it is known and not below the lines done.
        if (status.linesTotal >= status.linesDone && status.linesTotal > 0)
            text += " of " + GroupedCount(status.linesTotal);
        // Singular only for exactly one line done out of at most one.
        text += status.linesDone == 1 && status.linesTotal <= 1 ? " line" : " lines";
    }
    return text;
}

std::string UploadNotice(const UploadReport& report) {
    // An invalid month stops the upload before any file is tried, so the report's file list is not
    // read.
    if (!report.monthValid) return "Mth - MMYY is not a valid month (01 to 12, then the year): nothing uploaded";
    int moved = 0;
    std::string movedTo;
    std::string refused;
    for (const UploadedFile& f : report.files) {
        switch (f.state) {
            case UploadedFile::State::Moved:
                ++moved;
                // Every moved file goes into the input folder, so the folder of the last one moved
                // stands for all of them.
                movedTo = folderOf(f.target);
                break;
            case UploadedFile::State::Incomplete:
                add(refused, fileName(f.path) + ": " +
                                 (f.missing.empty() ? std::string("incomplete option settings") : joined(f.missing) + " not set") +
                                 ", NOT Uploaded!");
                break;
            case UploadedFile::State::NotMoved:
                add(refused, fileName(f.path) + ": could not be moved to " + f.target + ", NOT Uploaded!");
                break;
            case UploadedFile::State::Refused:
                add(refused, VisibleName(fileName(f.path)) + ": the job name holds " + f.why + ", NOT Uploaded!");
                break;
        }
    }
    // The refusals come first, then one summary: nothing to upload, none moved, or how many were
    // moved and where.
    std::string line = refused;
    if (report.files.empty()) add(line, "Nothing to upload");
    else if (moved == 0) add(line, "0 files uploaded");
    else add(line, std::to_string(moved) + (moved == 1 ? " file" : " files") + " uploaded: moved into the input folder " + movedTo);
    return line;
}
