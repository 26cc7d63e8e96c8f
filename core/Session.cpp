#include "core/Session.h"

#include "core/BidSystem.h"
#include "tables/PathCase.h"
#include "util/Ini.h"

namespace core {

Session::Session(IShell& shell, std::string exeDir)
    : system_(std::make_unique<TBidSystem>(shell, std::move(exeDir))) {}

Session::~Session() { Close(); }

void Session::Open() { system_->FormCreate(); }

void Session::OpenFiles() {
    system_->LoadSettings(system_->ExeDir());
    system_->CreateLog();
}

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
    return dir.empty() ? system_->ExeDir() + "/" : dir;
}

UploadReport Session::Submit(const std::vector<std::string>& paths, const SubmitOptions& options) {
    UploadPage page;
    page.month = options.month;
    const std::string letters = std::string(1, options.grouping) + options.costModel + (options.rate ? "R" : "_");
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
        const std::string detail = tables::resolvePathNoCase(OutputDir() + job.name + model + "I.dbf");
        return tables::fileExistsNoCase(detail) ? detail : std::string();
    }
    return {};
}

TBidSystem& Session::System() { return *system_; }

std::string InstalledOutputDir(const std::string& exeDir) {
    IniFile ini;
    std::string why;
    ini.Load(exeDir + "/TSBids.Ini", why);
    std::string dir = ini.ReadString("Settings", "OutputDir", "");
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir.empty()) dir = exeDir;
    return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace core
