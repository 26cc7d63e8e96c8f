/*
 * Implements the Backend over the folders of one installation, taking the input and output folders
 * from TSBids.Ini. Waiting lists job files in the input folder. Running walks each worker's
 * claims-* folder under two roots and joins in that worker's status file. Delivered lists the
 * output folder's results, attaches each job's files and caches the listing under a lock;
 * FindDelivered, Groups, Chart and OpenDeliverable look jobs up through it. BeginUpload validates
 * a name, its options and the free space, and returns a LocalUpload whose Commit syncs the
 * temporary file and moves it in without replacing anything. Failed scans the log files for jobs
 * whose lines end in an error.
 */
#include "web/LocalBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "claims/JobClaims.h"
#include "core/Upload.h"
#include "tables/FreshFile.h"
#include "tables/Handles.h"
#include "tables/Table.h"
#include "util/Ini.h"
#include "util/JobNames.h"
#include "util/TextUtil.h"

namespace web {

namespace {

// Strips trailing '/' or '\\' (keeping at least one character), substitutes fallback when the
// result is empty, and ensures one trailing '/'. E.g. "/data//" gives "/data/", and "" with
// fallback "/srv/ts" gives "/srv/ts/".
std::string asFolder(std::string dir, const std::string& fallback) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir.empty()) dir = fallback;
    return dir.back() == '/' ? dir : dir + "/";
}

// A directory entry's name with the metadata fstatat returned for the entry itself.
struct Entry {
    std::string name;
    struct stat st {};
};

// The regular files (never a link) and, when folders is set, the folders of dir.
std::vector<Entry> listFolder(const std::string& dir, bool folders, bool* listed = nullptr) {
    std::vector<Entry> out;
    DIR* d = ::opendir(dir.c_str());
    // listed lets a caller tell a folder that cannot be opened from an empty one; both return no
    // entries.
    if (listed) *listed = d != nullptr;
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        Entry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        // AT_SYMLINK_NOFOLLOW stats a link itself, so links are neither regular files nor folders
        // and are dropped. An entry that vanishes between readdir and fstatat is skipped.
        if (::fstatat(::dirfd(d), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(entry.st.st_mode) || (folders && S_ISDIR(entry.st.st_mode))) out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
}

// Reads at most limit bytes of path without following a symlink, looping over short reads. It
// returns empty when the file cannot be opened, and otherwise whatever was read before the end or
// an error.
std::string readSmall(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(limit, '\0');
    ssize_t got = 0, n;
    while (static_cast<size_t>(got) < limit && (n = ::read(fd, text.data() + got, limit - got)) > 0) got += n;
    ::close(fd);
    text.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    return text;
}

// Derives month, grouping, cost model and rating flag from the upper-cased name with the shared
// job-name parsers. A letter the parser leaves empty becomes 0.
JobOptions optionsOfName(const std::string& name) {
    JobOptions o;
    std::string group, cost, plain;
    bool rate = false;
    JobMonthAndPlainName(UpperAscii(name), o.month, plain);
    ::JobOptions(UpperAscii(name), group, cost, rate);
    o.group = group.empty() ? 0 : group[0];
    o.cost = cost.empty() ? 0 : cost[0];
    o.rate = rate;
    return o;
}

// Accepts only visible names that the job-file rule accepts when upper-cased and that are not
// fresh files, rated copies or claim stamps.
bool isJobName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (tables::IsFreshName(name.c_str())) return false;
    auto ends = [&](const char* s) {
        const size_t n = std::strlen(s);
        return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
    };
    if (ends(claim::kRatedCopySuffix) || ends(".claim-stamp")) return false;
    return IsJobFile(UpperAscii(name));
}

// Modification time in nanoseconds, so two changes within one second still give different stamps.
long long stampOf(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A monotonic clock, used only to age the cache and never as a time of day.
long long nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where a deliverable's name says it belongs: kind and model after the job's base name.
bool deliverableOf(const std::string& base, const std::string& lowerName, Deliverable& d) {
    const std::string b = UpperAscii(base);
    const std::string n = UpperAscii(lowerName);
    // A name no longer than the base, or one not starting with it, is no deliverable of that job;
    // the comparison is case-insensitive.
    if (n.size() <= b.size() || n.compare(0, b.size(), b) != 0) return false;
    const std::string rest = n.substr(b.size());
    if (rest == "RAW.CSV") {
        d.kind = "raw";
        d.model = 0;
        return true;
    }
    // Every model suffix is at least 5 characters (H.DBF), so shorter rests fail here. E.g. base
    // ABC and file abcHI.dbf leave HI.DBF, which gives model H, tail I.DBF and kind detail.
    if (rest.size() < 5) return false;
    const char m = rest[0];
    if (m != 'H' && m != 'M' && m != 'F') return false;
    const std::string tail = rest.substr(1);
    d.model = m;
    if (tail == ".DBF") d.kind = "summary";
    else if (tail == "I.DBF") d.kind = "detail";
    else if (tail == "R1.XLS") d.kind = "workbook";
    else return false;
    return true;
}

// A temporary file that becomes a waiting job only on a successful Commit. Until then the
// destructor closes it and unlinks the temporary, so an abandoned or failed upload leaves nothing
// in the input folder.
class LocalUpload : public PendingUpload {
public:
    LocalUpload(int fd, std::string temp, std::string target, std::string jobName)
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), jobName_(std::move(jobName)) {}
    ~LocalUpload() override {
        if (fd_ >= 0) ::close(fd_);
        if (!done_) ::unlink(temp_.c_str());
    }
    int fd() const override { return fd_; }
    const std::string& jobName() const override { return jobName_; }
    bool Commit(std::string& why) override {
        // Whole on disk before it gets the name a worker takes.
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            // The descriptor is marked closed even when fsync or close fails, so the destructor
            // never closes it again.
            fd_ = -1;
            why = std::string("the upload could not be written: ") + std::strerror(errno);
            return false;
        }
        fd_ = -1;
        // If another job took the name after BeginUpload checked it, EEXIST is reported as the job
        // already waiting.
        if (!claim::MoveNoReplace(temp_, target_)) {
            why = errno == EEXIST ? "a job of that name is already waiting"
                                  : std::string("the upload could not be put in place: ") + std::strerror(errno);
            return false;
        }
        done_ = true;
        return true;
    }

private:
    int fd_;
    std::string temp_, target_, jobName_;
    bool done_ = false;
};

}  // namespace

// Checks run in order and the first fault found is returned, ending with the shared job-name rule.
// The separator, NUL and ".." checks keep the name from reaching any other folder once it is
// joined to the input folder.
std::string UploadNameFault(const std::string& fileName) {
    if (fileName.empty()) return "an empty name";
    if (fileName.size() > 200) return "a name of over 200 characters";
    if (fileName == "." || fileName == "..") return "no file name";
    if (fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos)
        return "a folder separator";
    if (fileName.find('\0') != std::string::npos) return "a NUL character";
    if (fileName.find("..") != std::string::npos) return "\"..\"";
    if (fileName[0] == '.') return "a leading full stop (a hidden file)";
    return JobNameFault(fileName);
}

// Trailing slashes are removed from home so the paths joined below get exactly one separator.
LocalBackend::LocalBackend(std::string home, std::uint64_t keepFreeBytes)
    : home_(std::move(home)), keepFree_(keepFreeBytes) {
    while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
    IniFile ini;
    std::string error;
    // The load's error text is not consulted. An empty InputDir or OutputDir falls back to the
    // installation folder itself.
    ini.Load(home_ + "/TSBids.Ini", error);
    inputDir_ = asFolder(ini.ReadString("Settings", "InputDir", ""), home_);
    outputDir_ = asFolder(ini.ReadString("Settings", "OutputDir", ""), home_);
}

std::vector<WaitingJob> LocalBackend::Waiting() {
    std::vector<WaitingJob> jobs;
    for (const Entry& e : listFolder(inputDir_, false)) {
        if (!isJobName(e.name)) continue;
        WaitingJob j;
        j.name = e.name;
        j.size = static_cast<std::uint64_t>(e.st.st_size);
        j.since = e.st.st_mtim.tv_sec;
        j.options = optionsOfName(e.name);
        jobs.push_back(std::move(j));
    }
    // Oldest first by modification second, with the name as tie-break so the order is the same
    // between calls.
    std::sort(jobs.begin(), jobs.end(), [](const WaitingJob& a, const WaitingJob& b) {
        return std::tie(a.since, a.name) < std::tie(b.since, b.name);
    });
    return jobs;
}

std::vector<RunningJob> LocalBackend::Running() {
    std::vector<RunningJob> jobs;
    // Claim folders are searched under both the installation's TS/Claims and the input folder's
    // claim folder; only subfolders named claims-* count.
    for (const std::string& root : {home_ + "/TS/Claims/", inputDir_ + claim::kClaimsBelowInput + "/"}) {
        for (const Entry& folder : listFolder(root, true)) {
            if (!S_ISDIR(folder.st.st_mode) || folder.name.rfind("claims-", 0) != 0) continue;
            const std::string dir = root + folder.name + "/";
            std::string why;
            const std::optional<WorkerStatus> status =
                ParseWorkerStatus(readSmall(dir + kWorkerStatusFile, 64 * 1024), &why);
            for (const Entry& e : listFolder(dir, false)) {
                if (!isJobName(e.name)) continue;
                RunningJob j;
                j.name = e.name;
                j.worker = folder.name;
                // Progress is copied only when the status names this very file, so a job the
                // status is not about shows no progress.
                if (status && status->job == e.name) {
                    j.stage = status->stage;
                    j.linesDone = status->linesDone;
                    j.linesTotal = status->linesTotal;
                    j.updatedAt = status->updatedAt;
                }
                jobs.push_back(std::move(j));
            }
        }
    }
    return jobs;
}

std::vector<DeliveredJob> LocalBackend::Delivered(std::string* error) {
    struct stat st {};
    // The stamp is -2 when the folder cannot be stat'ed, which differs from the initial -1 of
    // cachedStamp_. The first call therefore always lists.
    const long long stamp = ::stat(outputDir_.c_str(), &st) == 0 ? stampOf(st) : -2;
    const long long now = nowMillis();
    std::lock_guard<std::mutex> hold(cacheLock_);
    // Relists when the folder's stamp changed or the cache is over 5000 ms old. Holding the lock
    // makes concurrent callers share one listing.
    if (stamp != cachedStamp_ || now - cachedAt_ > 5000) {
        std::string unlisted;
        std::vector<results::DeliveredJob> found = results::ListDeliveredJobs(outputDir_, &unlisted);
        std::map<std::string, std::vector<Entry>> byJob;   // upper-cased base name
        std::vector<DeliveredJob> jobs;
        jobs.reserve(found.size());
        for (results::DeliveredJob& f : found) {
            DeliveredJob j;
            j.options.month = f.month;
            j.options.group = 0;
            // The cost letter comes from the models found: all three read as A, a single one as
            // its own letter, and any other count as 0.
            j.options.cost = f.models.size() == 3 ? 'A' : f.models.size() == 1 ? f.models[0].model : 0;
            j.figures = std::move(f);
            jobs.push_back(std::move(j));
        }
        // One listing of the folder gives every job its files.
        std::map<std::string, size_t> index;
        // Keyed by upper-cased job name so that file names match whatever their case.
        for (size_t i = 0; i < jobs.size(); ++i) index[UpperAscii(jobs[i].figures.name)] = i;
        for (const Entry& e : listFolder(outputDir_, false)) {
            const std::string upper = UpperAscii(e.name);
            // The base name is what is left before one of the suffixes: try each length.
            for (size_t cut : {upper.size() - std::min<size_t>(upper.size(), 7), upper.size() - std::min<size_t>(upper.size(), 5),
                               upper.size() - std::min<size_t>(upper.size(), 6)}) {
                auto it = index.find(upper.substr(0, cut));
                if (it == index.end()) continue;
                Deliverable d;
                if (!deliverableOf(jobs[it->second].figures.name, e.name, d)) continue;
                d.file = e.name;
                d.size = static_cast<std::uint64_t>(e.st.st_size);
                jobs[it->second].files.push_back(std::move(d));
                break;
            }
        }
        for (DeliveredJob& j : jobs)
            std::sort(j.files.begin(), j.files.end(), [](const Deliverable& a, const Deliverable& b) { return a.file < b.file; });
        cached_ = std::move(jobs);
        cachedError_ = unlisted;
        cachedStamp_ = stamp;
        cachedAt_ = now;
    }
    if (error) *error = cachedError_;
    // Returns a copy of the cached vector, so callers may keep or move the jobs while a later call
    // replaces the cache.
    return cached_;
}

std::optional<DeliveredJob> LocalBackend::FindDelivered(const std::string& job) {
    for (DeliveredJob& j : Delivered())
        if (j.figures.name == job) return std::move(j);
    return std::nullopt;
}

std::optional<std::vector<results::GroupFigures>> LocalBackend::Groups(const std::string& job, char model,
                                                                       std::string* error) {
    const std::optional<DeliveredJob> j = FindDelivered(job);
    // Reads the summary table of the requested model. A model letter the job lacks is reported
    // like an unknown job.
    if (j)
        for (const results::ModelFigures& m : j->figures.models)
            if (m.model == model) return results::ReadGroups(m.summaryPath, error);
    if (error) *error = "no such job or model";
    return std::nullopt;
}

results::JobChart LocalBackend::Chart(const std::string& job) {
    const std::optional<DeliveredJob> j = FindDelivered(job);
    // A missing job is reported inside the returned chart value.
    if (!j) return results::JobChart{{}, {}, std::nullopt, "no such job"};
    std::lock_guard<std::mutex> hold(servicesLock_);
    // The services table is read once per backend under its own lock. If it cannot be opened, the
    // empty list is kept and the read is not retried.
    if (!servicesLoaded_) {
        // The rating reference table of services gives each zone its lane.
        std::vector<std::string> reports;
        tables::holdReports(&reports);
        std::unique_ptr<tables::Table> t = tables::Table::open(home_ + "/Data/TSServices", nullptr, true, false);
        if (t) {
            tables::Field *sz = t->field("szone"), *ez = t->field("ezone"), *letter = t->field("letter"),
                          *market = t->field("market"), *abbr = t->field("svc_abbr"), *service = t->field("service");
            // The loop runs only when both zone fields exist; deleted records and records with a
            // start zone of 0 are skipped.
            for (int rc = t->top(); sz && ez && rc == tables::r4success; rc = t->skip(1)) {
                if (t->deleted() || sz->integer() == 0) continue;
                TServiceRec r;
                r.szone = static_cast<int32_t>(sz->integer());
                r.ezone = static_cast<int32_t>(ez->integer());
                r.letter = letter && letter->logical();
                if (market) {
                    const std::string m = market->text();
                    // Only the first character of market is kept.
                    if (!m.empty()) r.market = m.substr(0, 1);
                }
                if (abbr) r.svc_abbr = abbr->text();
                if (service) r.service = service->text();
                services_.push_back(std::move(r));
            }
        }
        tables::holdReports(nullptr);
        servicesLoaded_ = true;
    }
    return results::ChartOfJob(j->figures, services_, home_ + "/ResultTemplate.xls");
}

std::optional<OpenedFile> LocalBackend::OpenDeliverable(const std::string& job, const std::string& file) {
    // Only a name the job's own listing holds, compared exactly: no path is ever built from
    // what the request says but that name.
    const std::optional<DeliveredJob> j = FindDelivered(job);
    if (!j) return std::nullopt;
    // Exact, case-sensitive comparison with a file name the listing produced.
    const auto it = std::find_if(j->files.begin(), j->files.end(), [&](const Deliverable& d) { return d.file == file; });
    if (it == j->files.end()) return std::nullopt;
    const int fd = ::open((outputDir_ + file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the opened descriptor, so the file actually opened must be a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    OpenedFile out;
    out.fd = fd;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // The content type follows the kind deliverableOf assigned: raw is CSV, workbook is XLS, and
    // both DBF kinds are x-dbf.
    out.contentType = it->kind == "raw"        ? "text/csv"
                      : it->kind == "workbook" ? "application/vnd.ms-excel"
                                               : "application/x-dbf";
    return out;
}

std::unique_ptr<PendingUpload> LocalBackend::BeginUpload(const std::string& fileName, const JobOptions& options,
                                                         std::uint64_t expectedSize, UploadRefusal& refusal) {
    // Reset first so a successful call leaves no stale status or reason.
    refusal = UploadRefusal{};
    auto refuse = [&](int status, std::string why) {
        refusal.status = status;
        refusal.why = std::move(why);
        return nullptr;
    };
    const std::string fault = UploadNameFault(fileName);
    if (!fault.empty()) return refuse(400, "the file name holds " + fault);
    if (!MonthValid(options.month)) return refuse(400, "the month must be MMYY, month 01 to 12");
    if (std::string("DLN").find(options.group) == std::string::npos || !options.group)
        return refuse(400, "grouping must be D, L or N");
    if (std::string("HMFA").find(options.cost) == std::string::npos || !options.cost)
        return refuse(400, "the cost model must be H, M, F or A");
    // Three letters: grouping, cost, and R for rating or _ without; e.g. group D, cost H and
    // rating on give DHR.
    const std::string letters = std::string(1, options.group) + options.cost + (options.rate ? "R" : "_");
    const std::string jobName = UploadJobName(fileName, options.month, letters);
    const std::string jobFault = JobNameFault(jobName);
    if (!jobFault.empty()) return refuse(400, "the job name holds " + jobFault);
    if (!IsJobFile(UpperAscii(jobName))) return refuse(400, "the name does not make a job name");
    const std::string target = inputDir_ + jobName;
    struct stat st {};
    // lstat counts even a dangling link of that name as taken. A job appearing after this check is
    // caught by Commit's no-replace move.
    if (::lstat(target.c_str(), &st) == 0) return refuse(409, "a job of that name is already waiting");
    struct statvfs vfs {};
    if (::statvfs(inputDir_.c_str(), &vfs) != 0) return refuse(500, "the input folder cannot be reached");
    // Bytes available to an unprivileged writer. The first test keeps the subtraction from
    // wrapping: with 1 GiB free, 256 MiB to keep and 800 MiB expected, 768 MiB is left and the
    // upload is refused with 507.
    const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (room < keepFree_ || room - keepFree_ < expectedSize)
        return refuse(507, "the input folder has no room for this upload");
    std::string temp;
    // temp receives the path of the new file; the LocalUpload unlinks it unless Commit succeeds.
    const int fd = tables::CreateBeside(target, temp, 0664);
    if (fd < 0) return refuse(500, std::string("the upload cannot be written: ") + std::strerror(errno));
    return std::make_unique<LocalUpload>(fd, temp, target, jobName);
}

std::vector<FailedJob> LocalBackend::Failed(size_t limit) {
    // The installation's log: a job's lines run from "Start process: NAME" to the cycle's
    // "ERROR Processing the Bid"; one job at a time per installation (its job lock).
    struct Dated {
        long long stamp;
        std::string path;
    };
    std::vector<Dated> logs;
    for (const Entry& e : listFolder(home_ + "/log/", false)) {
        if (e.name.size() == 12 && e.name.rfind("TSBids", 0) == 0 && e.name.compare(7, 5, ".log") == 0 &&
            e.name[6] >= '1' && e.name[6] <= '7')
            logs.push_back({stampOf(e.st), home_ + "/log/" + e.name});
    }
    // The oldest log comes first, so failures are collected in time order before the reversal
    // below.
    std::sort(logs.begin(), logs.end(), [](const Dated& a, const Dated& b) { return a.stamp < b.stamp; });
    std::vector<FailedJob> failed;
    for (const Dated& log : logs) {
        std::ifstream in(log.path, std::ios::binary);
        std::string line;
        std::optional<FailedJob> current;
        while (std::getline(in, line)) {
            // Tolerates CRLF line ends.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t dash = line.find(" - ");
            // The text after the first " - " is matched, and the part before it becomes the
            // failure's when.
            const std::string text = dash == std::string::npos ? line : line.substr(dash + 3);
            if (text.rfind("Start process: ", 0) == 0) {
                // A new start discards any unfinished job. The start line falls through and
                // becomes the first kept line.
                current = FailedJob{text.substr(15), {}, {}};
            } else if (text == "Timer Complete!" || text.rfind("End Log", 0) == 0) {
                current.reset();
                continue;
            }
            if (!current) continue;
            // At most 200 lines are kept per job. Later lines are dropped, but the error line
            // still closes the entry.
            if (current->log.size() < 200) current->log.push_back(line);
            if (text.rfind("ERROR Processing the Bid", 0) == 0) {
                current->when = dash == std::string::npos ? std::string() : line.substr(0, dash);
                failed.push_back(std::move(*current));
                current.reset();
            }
        }
    }
    // Newest failure first, then cut to limit.
    std::reverse(failed.begin(), failed.end());
    if (failed.size() > limit) failed.resize(limit);
    return failed;
}

}  // namespace web
