#include "costmodel/CostModelRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "util/CostPassword.h"
#include "util/FileUtil.h"
#include "util/Secret.h"
#include "util/CostModelSettings.h"
#include "costmodel/Format11Writer.h"
#include "costmodel/ProcessRun.h"
#include "tables/FreshFile.h"
#include "tables/PathCase.h"

namespace costmodel {
namespace {

const char* const kParameterFile = "ts_dde.txt";
const char* const kWithheldLine = "(message withheld: it holds the logon password)";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Deletes the file under any spelling of its name; failures are ignored.
void deleteAnyCase(const std::string& path) {
    for (int i = 0; i < 8 && tables::fileExistsNoCase(path); ++i)
        if (::unlink(tables::resolvePathNoCase(path).c_str()) != 0) return;
}

// The folder without one trailing separator.
std::string withoutSeparator(const std::string& folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        return folder.substr(0, folder.size() - 1);
    return folder;
}

bool writeWhole(const std::string& path, const std::string& content) {
    return tables::WriteNewFile(path, content.data(), content.size(), 0644);
}

// The program's error line as the log may show it: a line that holds the password anywhere is
// replaced whole, so a program that echoes its logon cannot carry the password into the log
// (masking it in place would tell a password that is a word of the message). So is a line cut
// short, whose cut may fall inside the password, and one holding the password without the
// blanks at its ends, which the kept line loses at its own ends.
std::string withoutSecret(const std::string& text, bool cut, const std::string& password) {
    if (password.empty()) return text;
    size_t b = 0, e = password.size();
    while (b < e && static_cast<unsigned char>(password[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(password[e - 1]) <= ' ') --e;
    if (cut || text.find(password) != std::string::npos ||
        (e > b && text.find(std::string_view(password).substr(b, e - b)) != std::string::npos))
        return kWithheldLine;
    return text;
}

std::string signalName(int sig) {
    const char* name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : std::to_string(sig);
}

}  // namespace

std::string ModelFields(const std::string& costModel, const ModelNumbers& models) {
    const std::string h = std::to_string(models.historical), m = std::to_string(models.marginal),
                      f = std::to_string(models.future);
    if (costModel == "H") return h + ",,";
    if (costModel == "M") return "," + m + ",";
    if (costModel == "F") return ",," + f;
    return h + "," + m + "," + f;
}

std::string ParameterLine(const std::string& vtOutDir, const std::string& baseName, int part,
                          const std::string& costModel, const ModelNumbers& models) {
    const std::string n = std::to_string(part);
    const std::string f11 = Format11FileName(baseName, part);
    return ",," + vtOutDir + f11 + ",T,T,T,F,," + ModelFields(costModel, models) + ",D,P,CAD,,T," +
           withoutSeparator(vtOutDir) + ",T,F,F,F,T," + baseName + n + "COST,,,," + baseName + n + "IMP";
}

CostModelRun::CostModelRun(const StageContext& context, const std::string& baseName,
                           const std::string& costModel, std::vector<int> parts)
    : context_(context), baseName_(baseName), costModel_(costModel), parts_(std::move(parts)),
      job_(context.settings) {}

void CostModelRun::Run() {
    TMessLog& log = context_.log;
    log.Flush("Preparing to Call Vantor");

    settings_ = job_.CostModel;
    if (!job_.CostModelWarning.empty()) log.Flush("ERROR! " + job_.CostModelWarning);

    // While the password is in memory the process cannot be dumped; it is wiped on every path.
    secret::NoCoreDump noDump;
    secret::Secret password;
    bool passwordReady = true;
    try {
        costpw::Load(SettingsFilePath(context_.folders.ExeDir), password);
    } catch (const std::exception& e) {
        log.Flush(std::string("ERROR! Cost-model password: ") + e.what());
        passwordReady = false;
    }
    for (int part : parts_) {
        if (!isFile(context_.folders.RatedDir + Format11FileName(baseName_, part))) continue;
        if (runPart(part, password.str(), passwordReady)) succeeded_.push_back(part);
    }
}

bool CostModelRun::runPart(int part, const std::string& password, bool passwordReady) {
    TMessLog& log = context_.log;
    const std::string& vtOut = context_.folders.VTOutDir;
    const std::string n = std::to_string(part);
    const std::string f11 = Format11FileName(baseName_, part);
    const std::string costTable = baseName_ + n + "COST";
    const std::string importTable = baseName_ + n + "IMP";

    deleteAnyCase(vtOut + costTable + ".dbf");
    deleteAnyCase(vtOut + costTable + ".cdx");
    deleteAnyCase(vtOut + importTable + ".dbf");

    const ModelNumbers models{job_.HistoricalModel, job_.MarginalModel, job_.FutureModel};
    const std::string parameterPath = vtOut + kParameterFile;
    if (!writeWhole(parameterPath, ParameterLine(vtOut, baseName_, part, costModel_, models) + "\r\n")) {
        log.Flush("ERROR Writing parameter file: " + parameterPath);
        return false;
    }
    // A part that is not in the cost-model folder is not run (the move has logged why).
    if (!MoveFileWithLog(context_.folders.RatedDir + f11, vtOut + f11)) return false;

    log.Flush("VANTOR Start");
    context_.progress.setStatus("Vantor - F:" + n);

    const CostModelSettings& settings = settings_;
    const bool viaStdin = settings.passwordVia == CostModelSettings::PasswordVia::Stdin;
    RunResult result;
    if (passwordReady) {
        RunRequest request;
        // The copies of the password, wiped on every way out.
        struct Wiped {
            RunRequest& request;
            secret::Secret line;
            ~Wiped() {
                for (std::string& a : request.args) secret::Wipe(a);
            }
        } wiped{request, {}};
        request.program = settings.program;
        // Element by element: a braced list would leave copies of its own behind.
        request.args.reserve(4);
        request.args.push_back(settings.user);
        if (viaStdin) {
            wiped.line.str().append(password).push_back('\n');
            logonKeys_.AppendTo(wiped.line.str());
            request.input = &wiped.line.str();
            request.args.emplace_back("-");
        } else {
            request.args.push_back(password);
        }
        request.args.push_back(settings.dataSource);
        request.args.push_back(parameterPath);
        request.workDir = withoutSeparator(vtOut);
        const std::string odbcIni = context_.folders.ExeDir + "/odbc.ini";
        if (exists(odbcIni)) request.extraEnv.emplace_back("ODBCINI", odbcIni);
        request.timeLimitSeconds = settings.timeLimitSeconds;
        StageProgress& shell = context_.progress;
        request.onStep = [&shell] { shell.pumpEvents(); };
        result = RunAndWait(request);
        if (viaStdin) logonKeys_.RunEnded(result.succeeded());
        ++partsRun_;
    }
    log.Flush("VANTOR Done");

    // What went wrong, after "VANTOR Done"; never the command line, which holds the password.
    const std::string head = "ERROR! Cost model part " + n + ": ";
    const std::string said =
        result.lastErrorLine.empty() ? std::string() : ": " + withoutSecret(result.lastErrorLine, result.lastErrorLineCut, password);
    switch (result.end) {
    case RunResult::End::NotStarted:
        if (!passwordReady)
            log.Flush(head + "not run, the cost-model password could not be read");
        else
            log.Flush(head + "cannot start " + settings.program + " (" + std::strerror(result.startError) + ")");
        break;
    case RunResult::End::Exited:
        if (result.exitStatus != 0)
            log.Flush(head + settings.program + " ended with exit status " + std::to_string(result.exitStatus) +
                      said);
        break;
    case RunResult::End::Signalled:
        log.Flush(head + settings.program + " was ended by signal " + signalName(result.signal) + said);
        break;
    case RunResult::End::TimedOut:
        log.Flush(head + settings.program + " reached the time limit of " +
                  std::to_string(settings.timeLimitSeconds) + " s and was ended" + said);
        break;
    case RunResult::End::Lost:
        log.Flush(head + "waiting for " + settings.program + " failed (" + std::strerror(result.waitError) + ")" +
                  said);
        break;
    }
    const bool succeeded = result.succeeded();
    secret::Wipe(result.lastErrorLine);
    return succeeded;
}

}  // namespace costmodel
