/*
 * Implements the session as a thin layer over one TBidSystem, which it creates and owns along with
 * a wrapper around the front end's shell. The wrapper forwards every shell call unchanged. It also
 * keeps the texts of message boxes shown while recording is on, and Open and OpenFiles switch
 * recording on only for their start-up steps, then hand the collected texts back. Close, which the
 * destructor also runs, shuts down a started system or else only frees its log. The remaining
 * methods forward to the system, its tables and the results readers, building paths from the
 * output folder.
 */
#include "core/Session.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/BidSystem.h"
#include "rating/Lookups.h"
#include "tables/PathCase.h"
#include "util/Ini.h"
#include "util/TextUtil.h"

namespace core {

// The front end's shell, which also keeps the texts of the message boxes start-up shows.
class Session::ReportingShell : public IShell {
public:
    explicit ReportingShell(IShell& shell) : shell_(shell) {}
    // Hands over the collected texts and leaves the list empty, so a later call returns only boxes
    // shown after this one.
    std::vector<std::string> TakeShown() { return std::exchange(shown_, {}); }
    void Recording(bool on) { recording_ = on; }

    void setStatus(const std::string& text) override { shell_.setStatus(text); }
    void pumpEvents() override { shell_.pumpEvents(); }
    void stageStarted(const std::string& stage) override { shell_.stageStarted(stage); }
    void linesDone(long long done, long long total) override { shell_.linesDone(done, total); }
    bool timerEnabled() const override { return shell_.timerEnabled(); }
    void setTimerEnabled(bool on) override { shell_.setTimerEnabled(on); }
    void setTrayImage(int index) override { shell_.setTrayImage(index); }
    void setTrayHint(const std::string& hint) override { shell_.setTrayHint(hint); }
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
        // Only the text is kept, not the caption or icon, and the box is shown to the user whether
        // or not recording is on.
        if (recording_) shown_.push_back(text);
        shell_.messageBox(caption, text, icon);
    }
    void showError(const std::string& text) override { shell_.showError(text); }
    void closeMain() override { shell_.closeMain(); }
    void settingsLoaded() override { shell_.settingsLoaded(); }
    void jobFinished(const std::string& jobFile, bool delivered) override {
        shell_.jobFinished(jobFile, delivered);
    }

private:
    IShell& shell_;
    bool recording_ = false;
    std::vector<std::string> shown_;
};

// shell_ is declared before system_, so the wrapper exists when the system takes a reference to
// it, and the system is destroyed before the wrapper.
Session::Session(IShell& shell, std::string exeDir)
    : shell_(std::make_unique<ReportingShell>(shell)),
      system_(std::make_unique<TBidSystem>(*shell_, std::move(exeDir))) {}

Session::~Session() { Close(); }

namespace {
// Switches recording on for the life of the scope; the destructor switches it off even when
// start-up throws, so no later box is collected.
template <class Shell>
struct RecordingScope {
    Shell& shell;
    explicit RecordingScope(Shell& s) : shell(s) { shell.Recording(true); }
    ~RecordingScope() { shell.Recording(false); }
};
}  // namespace

std::vector<std::string> Session::Open() {
    {
        RecordingScope recording(*shell_);
        system_->FormCreate();
    }
    return shell_->TakeShown();
}

std::vector<std::string> Session::OpenFiles() {
    {
        RecordingScope recording(*shell_);
        system_->LoadSettings(system_->ExeDir());
        system_->CreateLog();
    }
    return shell_->TakeShown();
}

// A started system is torn down by FormDestroy; otherwise only the log, if one was created, is
// freed.
void Session::Close() {
    if (system_->Started())
        system_->FormDestroy();
    else if (system_->Log)
        system_->FreeLog();
}

bool Session::Started() const { return system_->Started(); }
bool Session::JobsHeld() const { return system_->JobsHeld(); }
const std::string& Session::EngineFault() const { return system_->EngineFault; }
const std::string& Session::ExeDir() const { return system_->ExeDir(); }

std::string Session::OutputDir() const {
    const std::string& dir = system_->OutputDir;
    // An empty setting falls back to the program folder with a '/' appended, so the result always
    // ends with '/' as the header promises.
    return dir.empty() ? system_->ExeDir() + "/" : dir;
}

UploadReport Session::Submit(const std::vector<std::string>& paths, const SubmitOptions& options) {
    UploadPage page;
    page.month = options.month;
    // With grouping 'D', costModel 'H' and rate on, this gives "DHR", and each entry becomes
    // "DHR_" plus the file name, which the upload reads back by its first three letters.
    const std::string letters = std::string(1, options.grouping) + options.costModel + (options.rate ? "R" : "_");
    // The upload pairs entry i with path i, so both lists are filled in the same order; the paths
    // are cleared afterwards, including those of files that were not moved.
    system_->UploadPaths = paths;
    for (const std::string& path : paths) page.entries.push_back(UploadEntry(letters, path));
    UploadReport report = system_->UploadClick(page);
    system_->UploadPaths.clear();
    return report;
}

bool Session::RunCycle() { return system_->tmrMainTimer(); }

void Session::RequestClose() { system_->CloseRequested = true; }

JobStatus Session::Status() const { return system_->Status.Snapshot(); }
void Session::AddListener(JobListener* listener) { system_->Status.AddListener(listener); }
void Session::RemoveListener(JobListener* listener) { system_->Status.RemoveListener(listener); }

std::vector<results::DeliveredJob> Session::DeliveredJobs(std::string* error) const {
    return results::ListDeliveredJobs(OutputDir(), error);
}

results::JobChart Session::ChartOf(const results::DeliveredJob& job) const {
    return results::ChartOfJob(job, system_->Tables.Services, system_->ExeDir() + "/ResultTemplate.xls");
}

std::string Session::ShipmentDetailPath(const results::DeliveredJob& job, char model) const {
    for (const results::ModelFigures& figures : job.models) {
        if (figures.model != model) continue;
        // The output folder plus job name plus model letter plus "I.dbf", resolved without regard
        // to case: job "BID" and model 'H' look for "BIDHI.dbf". The result is empty if that file
        // is absent or the job has no figures for the model.
        const std::string detail = tables::resolvePathNoCase(OutputDir() + job.name + model + "I.dbf");
        return tables::fileExistsNoCase(detail) ? detail : std::string();
    }
    return {};
}

int Session::FindServiceCode(const std::string& abbr, const std::string& postalTo,
                             const std::string& countryCode, int& serviceLevel) const {
    // A leading '%' selects the US class, a leading '#' the class of countryCode, and anything
    // else, including an empty postalTo, keeps "D".
    std::string destClass = "D";   // a Canadian postal code
    if (!postalTo.empty() && postalTo[0] == '%') destClass = DestinationClass("US");
    else if (!postalTo.empty() && postalTo[0] == '#') destClass = DestinationClass(countryCode);
    serviceLevel = 0;
    // The abbreviation is trimmed and upper-cased first, so " grv " finds the same service as
    // "GRV".
    return rating::FindServiceCode(system_->Tables, UpperAscii(TrimBlanks(abbr)), destClass, serviceLevel);
}

std::string Session::LogPath() const {
    if (!system_->Log) return {};
    const std::string& current = system_->Log->CurrentFile();
    // The file the log is writing now, or its configured name when it reports none.
    const std::string file = current.empty() ? system_->Log->FileName() : current;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // When the path cannot be made absolute, it is returned as the log gave it.
    return ec ? file : absolute.lexically_normal().string();
}

TBidSystem& Session::System() { return *system_; }

std::string InstalledOutputDir(const std::string& exeDir) {
    IniFile ini;
    std::string why;
    // A settings file that cannot be read is not reported; its keys then read as empty, giving the
    // program folder.
    ini.Load(exeDir + "/TSBids.Ini", why);
    std::string dir = ini.ReadString("Settings", "OutputDir", "");
    // Exactly one trailing '/' or '\' is dropped, so "out/" and "out\" both become "out" before
    // the single '/' is added back.
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir.empty()) dir = exeDir;
    return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace core
