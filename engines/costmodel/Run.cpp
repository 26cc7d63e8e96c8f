#include "engines/costmodel/Run.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "engines/costmodel/CostDb.h"
#include "engines/costmodel/CostTables.h"
#include "engines/costmodel/Format11.h"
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
                 const std::string& paramPath) {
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
    int reported = 0;
    tables::setErrorReporter([&](const std::string& text) {
        if (++reported <= 50) log.line(text);
    });
    struct ReporterReset {
        ~ReporterReset() { tables::setErrorReporter(nullptr); }
    } reporterReset;
    log.line("Start: user " + user + ", data source " + dataSource + ", " + params.format11Path);

    CostDb db;
    CostDb::Status st = db.connect(dataSource, user, password);
    if (st == CostDb::Status::Ok) st = db.checkLogon(user, password);
    sodium_memzero(password.data(), password.size());
    password.clear();
    if (st != CostDb::Status::Ok) {
        log.line(st == CostDb::Status::LogonRefused ? "ERROR: logon refused for user " + user + " (" + db.error() + ")"
                 : st == CostDb::Status::NotReachable
                     ? "ERROR: data source " + dataSource + " not reachable: " + db.error()
                     : "ERROR: cost database " + dataSource + " unusable: " + db.error());
        return dbStatus(st);
    }
    CostData data;
    if ((st = db.load(data)) != CostDb::Status::Ok) {
        log.line("ERROR: cost database " + dataSource + " unusable: " + db.error());
        return dbStatus(st);
    }
    std::vector<const Model*> models;
    for (long id : params.models) {
        auto m = data.models.find(id);
        if (m == data.models.end()) {
            log.line("ERROR: cost database " + dataSource + " unusable: it holds no model " + std::to_string(id));
            return kExitDatabase;
        }
        models.push_back(&m->second);
    }

    int fd = ::open(params.format11Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log.line("ERROR: cannot read the Format 11 file " + params.format11Path + ": " + std::strerror(errno));
        return kExitFormat11;
    }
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
            log.line("ERROR: cannot read the Format 11 file " + params.format11Path + ": " + std::strerror(errno));
            ::close(fd);
            return kExitFormat11;
        }
        cutter.feed(std::string_view(buf.data(), static_cast<size_t>(r)), onLine);
    }
    ::close(fd);
    if (state == kHeader || state == kBody) cutter.finish(onLine);
    if (state == kNotWritable) {
        log.line("ERROR: output not writable: " + why);
        return kExitOutput;
    }
    if (state != kBody) {
        log.line("ERROR: the Format 11 file " + params.format11Path + " has no \"FORMAT 11\" header line");
        return kExitFormat11;
    }
    if (costing.failed_) {
        log.line("ERROR: output not writable: cannot write the tables in " + params.outputFolder);
        return kExitOutput;
    }
    if (!out.commit(why)) {
        log.line("ERROR: output not writable: " + why);
        return kExitOutput;
    }
    log.line("Done: " + std::to_string(costing.records_) + " records, " + std::to_string(costing.costRecords_) +
             " cost records in " + out.costPath() + ", " + std::to_string(costing.assumed_) + " with assumptions, " +
             std::to_string(costing.rejected_) + " lines rejected (" + out.importPath() + ")" +
             (out.writeFaults() ? ", " + std::to_string(out.writeFaults()) + " records with a value too wide for its field"
                                : std::string()));
    return kExitOk;
}

int RunSetPassword(const std::string& user, const std::string& dataSource) {
    RunLog log;
    bool tty = ::isatty(STDIN_FILENO);
    termios old{};
    if (tty && ::tcgetattr(STDIN_FILENO, &old) == 0) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "New password for %s: ", user.c_str());
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        log.line("ERROR: no password on standard input");
        return kExitUsage;
    }
    CostDb db;
    CostDb::Status st = db.connect(dataSource, "", "");
    if (st == CostDb::Status::Ok) st = db.setPassword(user, password);
    sodium_memzero(password.data(), password.size());
    if (st != CostDb::Status::Ok) {
        log.line(st == CostDb::Status::NotReachable ? "ERROR: data source " + dataSource + " not reachable: " + db.error()
                                                     : "ERROR: cannot set the password: " + db.error());
        return dbStatus(st);
    }
    log.line("Password of " + user + " set in " + dataSource);
    return kExitOk;
}

}  // namespace vt
