// The "Process Input" page's operations: listing bid files with their options and moving
// them into the input folder as job files.
#include "core/Upload.h"

#include <algorithm>
#include <stdexcept>

#include "core/BidSystem.h"
#include "util/FileUtil.h"
#include "util/JobNames.h"

namespace {

const std::string kGroupLetters = "DLN";
const std::string kCostLetters = "HMFA";

char letterOf(const std::string& letters, int index) {
    return index >= 0 && index < static_cast<int>(letters.size()) ? letters[static_cast<size_t>(index)] : ' ';
}

int indexOf(const std::string& letters, char letter) {
    const size_t at = letters.find(letter);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

// The options an entry's letters leave unset, by the captions of their groups.
std::vector<std::string> missingOptions(const std::string& letters) {
    std::vector<std::string> missing;
    if (letters.size() < 1 || indexOf(kGroupLetters, letters[0]) < 0) missing.push_back("Pick-up consolidated by");
    if (letters.size() < 2 || indexOf(kCostLetters, letters[1]) < 0) missing.push_back("Cost Model");
    if (letters.size() < 3 || (letters[2] != 'R' && letters[2] != '_')) missing.push_back("Rate file as needed");
    return missing;
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The timer stays off while files are moved, so no job cycle starts on a half-done upload;
// it is switched on again only when this upload switched it off (a running cycle's clean-up
// does that otherwise), also when an error ends the upload.
class TimerPause {
public:
    explicit TimerPause(IShell& shell) : shell_(shell), wasOn_(shell.timerEnabled()) {
        if (wasOn_) shell_.setTimerEnabled(false);
    }
    ~TimerPause() {
        if (wasOn_) shell_.setTimerEnabled(true);
    }
    TimerPause(const TimerPause&) = delete;
    TimerPause& operator=(const TimerPause&) = delete;

private:
    IShell& shell_;
    bool wasOn_;
};

}  // namespace

std::string OptionLetters(const UploadPage& page) {
    std::string letters;
    letters += letterOf(kGroupLetters, page.groupBy);
    letters += letterOf(kCostLetters, page.costBy);
    letters += page.rateFile ? 'R' : '_';
    return letters;
}

std::string UploadEntry(const std::string& letters, const std::string& path) {
    return letters + "_" + fileNameOf(path);
}

bool MonthValid(const std::string& month) {
    // MMYY in digits only: a blank, sign or full stop, which a number could hold, would
    // put something other than a month into the job name (a full stop even a new extension).
    if (month.size() != 4 || !std::all_of(month.begin(), month.end(), isDigit)) return false;
    const int mm = (month[0] - '0') * 10 + (month[1] - '0');
    return mm >= 1 && mm <= 12;
}

std::string UploadJobName(const std::string& path, const std::string& month,
                          const std::string& letters) {
    const std::string name = fileNameOf(path);
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "_" + month + "_" + letters + extension;
}

std::string TBidSystem::UploadDialogFolder() const {
    if (!UploadPaths.empty()) {
        const std::string& last = UploadPaths.back();
        const size_t slash = last.find_last_of('/');
        if (slash == 0) return "/";
        if (slash != std::string::npos) return last.substr(0, slash);
    }
    return ExeDir();
}

void TBidSystem::LoadClick(UploadPage& page, const std::vector<std::string>& chosen) {
    page.selected.resize(page.entries.size(), false);
    const std::string letters = OptionLetters(page);
    for (const std::string& path : chosen) {
        if (path.find('*') != std::string::npos) continue;
        page.entries.push_back(UploadEntry(letters, path));
        page.selected.push_back(false);
        UploadPaths.push_back(path);
    }
}

void TBidSystem::UploadFileClick(UploadPage& page,
                                 const std::function<void(const UploadPage&)>& showOptions) {
    struct Updating {
        bool& flag;
        explicit Updating(bool& f) : flag(f) { flag = true; }
        ~Updating() { flag = false; }
    } updating(UpdatingOptions);
    bool any = false;
    for (size_t i = 0; i < page.entries.size(); ++i) {
        if (!page.isSelected(i)) continue;
        const std::string& entry = page.entries[i];
        if (entry.size() < 3) continue;
        page.groupBy = indexOf(kGroupLetters, entry[0]);
        page.costBy = indexOf(kCostLetters, entry[1]);
        page.rateFile = entry[2] == 'R';
        any = true;
    }
    // With several entries selected the controls show the last one.
    if (any && showOptions) showOptions(page);
}

void TBidSystem::RateFileClick(UploadPage& page) {
    if (UpdatingOptions) return;
    const std::string letters = OptionLetters(page);
    for (size_t i = 0; i < page.entries.size(); ++i) {
        if (!page.isSelected(i)) continue;
        const std::string& entry = page.entries[i];
        // The file name behind the three letters and the underscore.
        page.entries[i] = letters + "_" + (entry.size() > 4 ? entry.substr(4) : std::string());
    }
}

void TBidSystem::ClearClick(UploadPage& page) {
    page.entries.clear();
    page.selected.clear();
    page.month.clear();
    UploadPaths.clear();
}

namespace {

// The upload itself, with the timer held; the files refused by name are listed in refused.
UploadReport uploadFiles(TBidSystem& system, UploadPage& page, std::string& refused) {
    std::unique_ptr<TMessLog>& Log = system.Log;
    std::vector<std::string>& UploadPaths = system.UploadPaths;
    const std::string& InputDir = system.InputDir;
    UploadReport report;
    if (!MonthValid(page.month)) return report;
    if (!Log) throw std::runtime_error("The message log is not open; nothing was uploaded");
    report.monthValid = true;
    page.selected.resize(page.entries.size(), false);

    Log->Add("Looking for files to Upload");
    for (size_t i = std::min(page.entries.size(), UploadPaths.size()); i-- > 0;) {
        const std::string path = UploadPaths[i];
        const std::string letters = page.entries[i].substr(0, 3);
        if (letters.size() < 3 || letters.find(' ') != std::string::npos) {
            Log->FlushFmt("File: %s, incomplete option settings, NOT Uploaded!", {path});
            report.files.push_back({path, std::string(), UploadedFile::State::Incomplete, std::string(),
                                    missingOptions(letters)});
            continue;
        }
        const std::string jobName = UploadJobName(path, page.month, letters);
        const std::string target = InputDir + jobName;
        // The cost program's parameter line is comma-separated, and a log line is one line.
        const std::string fault = JobNameFault(jobName);
        if (!fault.empty()) {
            Log->FlushFmt("File: %s, the job name holds %s, NOT Uploaded!", {path, fault});
            report.files.push_back({path, target, UploadedFile::State::Refused, fault});
            refused += "\n" + VisibleName(path) + " (" + fault + ")";
            continue;
        }
        // A read-only job file could never be taken by the watcher.
        ClearReadOnly(path);
        const bool moved = MoveFileWithLog(path, target);
        Log->FlushFmt("MoveFile(%s, %s)", {path, target});
        if (!moved) {
            // The file is still where it was: its entry stays, so the list shows what is
            // left to upload.
            report.files.push_back({path, target, UploadedFile::State::NotMoved, std::string()});
            continue;
        }
        report.files.push_back({path, target, UploadedFile::State::Moved, std::string()});
        page.entries.erase(page.entries.begin() + static_cast<std::ptrdiff_t>(i));
        page.selected.erase(page.selected.begin() + static_cast<std::ptrdiff_t>(i));
        UploadPaths.erase(UploadPaths.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Log->Flush("Done upload");
    return report;
}

}  // namespace

UploadReport TBidSystem::UploadClick(UploadPage& page) {
    UploadReport report;
    std::string refused;
    {
        // The timer runs again before any box is shown: a box left open never holds a job.
        TimerPause pause(shell_);
        report = uploadFiles(*this, page, refused);
    }
    if (!page.refusalBoxes) return report;
    if (!report.monthValid)
        shell_.messageBox("Error", "Please enter a valid Month/Year value", BoxIcon::Error);
    else if (!refused.empty())
        shell_.messageBox("Error",
                          "NOT Uploaded: a job file name may not hold a comma, a line break or "
                          "another control character. Rename these files:" + refused,
                          BoxIcon::Error);
    return report;
}

