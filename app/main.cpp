// tsbids: the window by default; --headless runs the job cycle on its timer without a window;
// --once runs start-up, one job cycle and shutdown; "upload" and "report" are commands of their
// own. An argument it does not know is refused with the usage text, never ignored.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "console/RunConsole.h"
#include "util/FileProbe.h"
#include "commands/UploadCommand.h"
#include "commands/SetCostPassword.h"
#include "commands/PriceCommand.h"
#include "commands/ReportCommand.h"
#include "web/Commands.h"
#include "log/FormatSettings.h"
#include "log/MessLog.h"
#ifndef TSBIDS_NO_GUI
#include "window/RunWindow.h"
#endif

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "Usage: tsbids [--home DIR] [--headless | --once]\n"
    "       tsbids [--home DIR] upload --month MMYY --group D|L|N --cost H|M|F|A\n"
    "                                  --rate|--no-rate FILE...   (upload --help)\n"
    "       tsbids [--home DIR] report [--csv | --json] [JOB...]  (report --help)\n"
    "       tsbids [--home DIR] web [--listen ADDR:PORT]           (web --help)\n"
    "       tsbids [--home DIR] user add|passwd|remove|token NAME [--role analyst|viewer]\n"
    "       tsbids [--home DIR] price JOB [--discount PCT | --scenario FILE] ...  (price --help)\n"
    "  (no option)   the window: four pages and a tray icon; job cycle every 10 s\n"
    "  --headless    the job cycle every 10 s without a window; SIGINT/SIGTERM close\n"
    "  --once        one job cycle over the input folder, then exit; the status is 0\n"
    "                only when every job found went through\n"
    "  --home DIR    the program folder (default: the folder of this program)\n"
    "  --set-cost-password  store the cost-model password read from standard input\n"
    "  --help, --version\n";

std::string programPath(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0, ec);
    return self.string();
}

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Options of the window's toolkit that take a value, passed on to it (e.g. -platform offscreen).
bool isToolkitOption(const std::string& a) {
    return a == "-platform" || a == "-style" || a == "-display" || a == "-geometry" ||
           a == "-qwindowgeometry" || a == "-stylesheet";
}

}  // namespace

int main(int argc, char** argv) {
    std::string home;
    bool headless = false, once = false, setCostPassword = false;
    int upload = 0, report = 0, webWords = 0, user = 0, price = 0;   // where the command's own words begin
    auto refuse = [](const std::string& why) {
        std::cerr << "tsbids: " << why << "\n" << kUsage;
        return 2;
    };
    for (int i = 1; i < argc && !upload && !report && !webWords && !user && !price; ++i) {
        std::string a = argv[i];
        if (a == "upload") {
            upload = i + 1;
        } else if (a == "report") {
            report = i + 1;
        } else if (a == "web") {
            webWords = i + 1;
        } else if (a == "user") {
            user = i + 1;
        } else if (a == "price") {
            price = i + 1;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "tsbids " << TSBIDS_VERSION << "\n";
            return 0;
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--once") {
            once = true;
        } else if (a == "--set-cost-password") {
            setCostPassword = true;
        } else if (a == "--home") {
            if (i + 1 >= argc || !*argv[i + 1]) return refuse("--home needs a folder");
            home = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            home = a.substr(7);
            if (home.empty()) return refuse("--home needs a folder");
        } else if (isToolkitOption(a)) {
            if (i + 1 >= argc) return refuse(a + " needs a value");
            ++i;   // the window's toolkit reads it from argv
        } else if (a.rfind("-", 0) == 0) {
            return refuse("unknown option " + a);
        } else {
            return refuse("unknown command " + a);
        }
    }

    ignoreLeaseSignals();
    fmt_settings::initFromLocale();
    const std::string self = programPath(argv[0]);
    TMessLog::SetProgramInfo(self, TSBIDS_VERSION);

    std::error_code ec;
    std::string exeDir = home.empty() ? fs::path(self).parent_path().string()
                                      : fs::absolute(home, ec).lexically_normal().string();
    exeDir = withoutTrailingSlash(exeDir);
    if (!home.empty() && !fs::is_directory(exeDir, ec)) {
        std::cerr << "tsbids: the program folder " << exeDir << " does not exist\n";
        return 2;
    }

    if (setCostPassword) return SetCostPasswordCommand(exeDir);
    if (upload) return RunUploadCommand(exeDir, {argv + upload, argv + argc});
    if (report) return RunReportCommand(exeDir, {argv + report, argv + argc}, std::cout, std::cerr);
    if (webWords) return RunWebCommand(exeDir, {argv + webWords, argv + argc});
    if (user) return RunUserCommand(exeDir, {argv + user, argv + argc});
    if (price) return RunPriceCommand(exeDir, {argv + price, argv + argc}, std::cout, std::cerr);
    if (once || headless) return RunConsole(exeDir, once);
#ifndef TSBIDS_NO_GUI
    return RunWindow(argc, argv, exeDir);
#else
    std::cerr << "tsbids: built without the window; use --headless or --once\n";
    return 2;
#endif
}
