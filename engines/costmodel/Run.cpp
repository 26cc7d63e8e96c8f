#include "engines/costmodel/Run.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "util/Secret.h"
#include "engines/costmodel/CostDb.h"
#include "engines/costmodel/CostTables.h"
#include "engines/costmodel/Format11.h"
#include "engines/costmodel/LogonKey.h"
#include "engines/costmodel/ParamFile.h"
#include "engines/costmodel/RunLog.h"
#include "tables/Handles.h"

namespace vt {

namespace {

bool readSmallFile(const std::string& path, std::string& out, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(r));
        if (out.size() > 64 * 1024) {
            ::close(fd);
            why = "larger than 64 KiB";
            return false;
        }
    }
    int err = errno;
    ::close(fd);
    if (r < 0) {
        why = std::strerror(err);
        return false;
    }
    return true;
}

int dbStatus(CostDb::Status s) {
    switch (s) {
    case CostDb::Status::Ok: return kExitOk;
    case CostDb::Status::LogonRefused: return kExitLogon;
    case CostDb::Status::NotReachable: return kExitDataSource;
    case CostDb::Status::Broken: return kExitDatabase;
    }
    return kExitDatabase;
}

// The password check (argon2id, most of the time a short run takes) runs on a thread of its
// own beside the loading and the costing, which leave nothing a reader would take: the
// tables get their names, and any later failure is reported, only once the check has passed.
// The check wipes the password when it is done with it.
class LogonCheck {
public:
    // byKey: the logon already passed by the job's key; nothing is checked.
    LogonCheck(std::string hash, std::string& password, bool byKey) : hash_(std::move(hash)), password_(password) {
        if (byKey) {
            status_ = CostDb::Status::Ok;
            sodium_memzero(password_.data(), password_.size());
            password_.clear();
            return;
        }
        try {
            thread_ = std::thread([this] { check(); });
        } catch (const std::system_error&) {
            check();   // no thread to be had: checked here and now
        }
    }
    ~LogonCheck() { wait(); }
    LogonCheck(const LogonCheck&) = delete;
    LogonCheck& operator=(const LogonCheck&) = delete;

    // Waits for the check to end.
    CostDb::Status status() {
        wait();
        return status_;
    }
    const std::string& error() {
        wait();
        return error_;
    }

private:
    void check() {
        status_ = CostDb::verifyLogon(hash_, password_, error_);
        sodium_memzero(password_.data(), password_.size());
        password_.clear();
    }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

    std::string hash_;
    std::string& password_;
    CostDb::Status status_ = CostDb::Status::Broken;
    std::string error_;
    std::thread thread_;
};

std::string dbFailure(CostDb::Status st, const std::string& user, const std::string& dataSource,
                      const std::string& error) {
    return st == CostDb::Status::LogonRefused ? "ERROR: logon refused for user " + user + " (" + error + ")"
           : st == CostDb::Status::NotReachable
               ? "ERROR: data source " + dataSource + " not reachable: " + error
               : "ERROR: cost database " + dataSource + " unusable: " + error;
}

// The records of the Format 11 file into the tables, one line at a time.
class Costing {
public:
    Costing(const CostData& data, const std::vector<const Model*>& models, OutputTables& out)
        : data_(data), models_(models), out_(out) {}

    void line(std::string_view text, bool tooLong) {
        ++lineNo_;
        LineFault fault = tooLong ? LineFault::TooLong : SplitFormat11Line(text, rec_);
        if (fault != LineFault::None) {
            reject(DescribeFault(fault, rec_.fieldsFound), 0);
            return;
        }
        notes_.clear();
        std::string why;
        if (!ReadShipment(rec_, ship_, notes_, why)) {
            reject(why, 0);
            return;
        }
        CostLine cl = PrepareLine(data_, ship_, notes_);
        for (const Model* m : models_) {
            ComputeCosts(data_, *m, ship_, cl);
            if (!out_.addCost(m->id, ship_, cl, m != models_.front())) failed_ = true;
            ++costRecords_;
        }
        ++records_;
        if (!notes_.empty()) ++assumed_;
        if (!out_.addImport(lineNo_, ship_.recordNo, notes_.empty() ? "OK" : "ASSUMED", notes_)) failed_ = true;
    }

    long lineNo_ = 1;  // the header is line 1
    long records_ = 0, costRecords_ = 0, rejected_ = 0, assumed_ = 0;
    bool failed_ = false;

private:
    void reject(const std::string& why, long long recordNo) {
        ++rejected_;
        if (!out_.addImport(lineNo_, recordNo, "REJECTED", why)) failed_ = true;
    }
    const CostData& data_;
    const std::vector<const Model*>& models_;
    OutputTables& out_;
    Format11Record rec_;
    Shipment ship_;
    std::string notes_;
};

}  // namespace

int RunCostModel(const std::string& user, std::string& password, const std::string& dataSource,
                 const std::string& paramPath, const LogonKeys* keys) {
    RunLog log;
    std::string content, why;
    Params params;
    if (!readSmallFile(paramPath, content, why)) {
        log.line("ERROR: cannot read the parameter file " + paramPath + ": " + why);
        return kExitParamFile;
    }
    if (!ParseParamFile(content, params, why)) {
        log.line("ERROR: the parameter file " + paramPath + " is malformed: " + why);
        return kExitParamFile;
    }
    if (!log.openFile(params.outputFolder)) {
        log.line("ERROR: the output folder " + params.outputFolder + " is not writable: " + std::strerror(errno));
        return kExitOutput;
    }
    // What the table layer reports waits for the logon check: a refused run tells nothing more.
    std::vector<std::string> heldReports;
    bool logonPassed = false;
    int reported = 0;
    tables::setErrorReporter([&](const std::string& text) {
        if (++reported > 50) return;
        if (logonPassed) log.line(text);
        else heldReports.push_back(text);
    });
    struct ReporterReset {
        ~ReporterReset() { tables::setErrorReporter(nullptr); }
    } reporterReset;
    log.line("Start: user " + user + ", data source " + dataSource + ", " + params.format11Path);

    CostDb db;
    std::string hash;
    CostDb::Status st = db.connect(dataSource, user, password);
    if (st == CostDb::Status::Ok) st = db.logonHash(user, hash);
    if (st != CostDb::Status::Ok) {
        sodium_memzero(password.data(), password.size());
        password.clear();
        log.line(dbFailure(st, user, dataSource, db.error()));
        return dbStatus(st);
    }
    // A valid job key of this user is the logon (used up here); else the password's check.
    const std::string binding = keys ? KeyBinding(user, params.outputFolder, ::getppid()) : std::string();
    bool byKey = false;
    if (keys && !keys->current.empty() && !hash.empty()) {
        const std::string digest = KeyDigest(keys->current.str(), binding);
        if (!digest.empty() && db.takeLogonKey(user, digest, static_cast<long long>(std::time(nullptr)), byKey) !=
                                   CostDb::Status::Ok)
            log.line("Logon key not checked (" + db.error() + "): the password is checked");
        else if (!byKey)
            log.line("Logon key not valid (unknown, used, expired or of another job): the password is checked");
    }
    LogonCheck logon(std::move(hash), password, byKey);
    auto refused = [&] { return logon.status() != CostDb::Status::Ok; };
    auto reportRefusal = [&] {
        log.line(dbFailure(logon.status(), user, dataSource, logon.error()));
        return dbStatus(logon.status());
    };
    // A passed logon leaves the key for the job's next part; failing that, it logs on by its password.
    auto keepNextKey = [&] {
        if (!keys || keys->next.empty()) return;
        const std::string digest = KeyDigest(keys->next.str(), binding);
        const long long now = static_cast<long long>(std::time(nullptr));
        if (digest.empty() || db.keepLogonKey(user, digest, now, now + kKeySeconds) != CostDb::Status::Ok)
            log.line("Logon key for the next part not kept (" + (digest.empty() ? std::string("malformed") : db.error()) +
                     "): it logs on by the password");
    };
    // Every end from here on: a refused logon is what is reported, whatever else happened.
    auto end = [&](int code, const std::string& text) {
        if (refused()) return reportRefusal();
        if (!logonPassed) {
            logonPassed = true;
            for (const std::string& held : heldReports) log.line(held);
            log.line(byKey ? "Logon: by the job's key" : "Logon: by the password");
            keepNextKey();
        }
        log.line(text);
        return code;
    };

    CostData data;
    if ((st = db.load(data)) != CostDb::Status::Ok)
        return end(dbStatus(st), "ERROR: cost database " + dataSource + " unusable: " + db.error());
    std::vector<const Model*> models;
    for (long id : params.models) {
        auto m = data.models.find(id);
        if (m == data.models.end())
            return end(kExitDatabase,
                       "ERROR: cost database " + dataSource + " unusable: it holds no model " + std::to_string(id));
        models.push_back(&m->second);
    }

    int fd = ::open(params.format11Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return end(kExitFormat11,
                   "ERROR: cannot read the Format 11 file " + params.format11Path + ": " + std::strerror(errno));
    OutputTables out(params.outputFolder, params.costTable, params.importTable);
    Costing costing(data, models, out);
    // Tables are made once the header is known, so a file without one leaves nothing.
    enum { kHeader, kBody, kNoHeader, kNotWritable } state = kHeader;
    auto onLine = [&](std::string_view text, bool tooLong) {
        if (state == kBody) {
            costing.line(text, tooLong);
        } else if (state == kHeader) {
            if (tooLong || !IsFormat11Header(text)) state = kNoHeader;
            else state = out.create(why) ? kBody : kNotWritable;
        }
    };
    std::vector<char> buf(1 << 20);
    LineCutter cutter;
    ssize_t r;
    while ((state == kHeader || state == kBody) && !costing.failed_ &&
           (r = ::read(fd, buf.data(), buf.size())) != 0) {
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return end(kExitFormat11,
                       "ERROR: cannot read the Format 11 file " + params.format11Path + ": " + std::strerror(err));
        }
        cutter.feed(std::string_view(buf.data(), static_cast<size_t>(r)), onLine);
    }
    ::close(fd);
    if (state == kHeader || state == kBody) cutter.finish(onLine);
    if (state == kNotWritable) return end(kExitOutput, "ERROR: output not writable: " + why);
    if (state != kBody)
        return end(kExitFormat11,
                   "ERROR: the Format 11 file " + params.format11Path + " has no \"FORMAT 11\" header line");
    if (costing.failed_)
        return end(kExitOutput, "ERROR: output not writable: cannot write the tables in " + params.outputFolder);
    if (refused()) return reportRefusal();
    if (!out.commit(why)) return end(kExitOutput, "ERROR: output not writable: " + why);
    return end(kExitOk, "Done: " + std::to_string(costing.records_) + " records, " +
                            std::to_string(costing.costRecords_) + " cost records in " + out.costPath() + ", " +
                            std::to_string(costing.assumed_) + " with assumptions, " +
                            std::to_string(costing.rejected_) + " lines rejected (" + out.importPath() + ")" +
                            (out.writeFaults() ? ", " + std::to_string(out.writeFaults()) +
                                                     " records with a value too wide for its field"
                                               : std::string()));
}

int RunSetPassword(const std::string& user, const std::string& dataSource) {
    RunLog log;
    secret::Secret password;
    const std::string prompt = "New password for " + user + ": ";
    switch (secret::ReadPasswordLine(prompt.c_str(), password)) {
    case secret::LineRead::Ok: break;
    case secret::LineRead::Empty:
        log.line("ERROR: no password on standard input");
        return kExitUsage;
    case secret::LineRead::TooLong:
        log.line("ERROR: the new password is longer than " + std::to_string(secret::kLongest) +
                 " characters; nothing set");
        return kExitUsage;
    }
    CostDb db;
    CostDb::Status st = db.connect(dataSource, "", "");
    if (st == CostDb::Status::Ok) st = db.setPassword(user, password.str());
    secret::Wipe(password.str());
    if (st != CostDb::Status::Ok) {
        log.line(st == CostDb::Status::NotReachable ? "ERROR: data source " + dataSource + " not reachable: " + db.error()
                                                     : "ERROR: cannot set the password: " + db.error());
        return dbStatus(st);
    }
    log.line("Password of " + user + " set in " + dataSource);
    return kExitOk;
}

}  // namespace vt
