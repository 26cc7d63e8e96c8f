// tsbids: the window by default; --headless runs the job cycle on its timer without a window;
// --once runs start-up, one job cycle and shutdown.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "app/BidSystem.h"
#include "app/ConsoleShell.h"
#include "app/FileProbe.h"
#include "app/UploadCommand.h"
#include "app/SetCostPassword.h"
#include "log/FormatSettings.h"
#include "log/MessLog.h"
#ifndef TSBIDS_NO_GUI
#include "app/gui/RunWindow.h"
#endif

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "Usage: tsbids [--home DIR] [--headless | --once]\n"
    "       tsbids [--home DIR] upload --month MMYY --group D|L|N --cost H|M|F|A\n"
    "                                  --rate|--no-rate FILE...   (upload --help)\n"
    "  (no option)   the window: three pages and a tray icon; job cycle every 10 s\n"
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

int runConsole(const std::string& exeDir, bool once) {
    ConsoleShell shell;
    ConsoleShell::installSignalHandlers();
    TBidSystem system(shell, exeDir);
    shell.attach(&system);
    system.FormCreate();
    shell.flushPendingToLog();
    if (system.JobsHeld()) {   // no engine: stop before any job is touched
        std::cerr << "tsbids: no job is processed without the rating engine\n";
        system.FormDestroy();
        return 1;
    }
    bool ok = true;
    if (once) {
        if (shell.timerEnabled())
            ok = system.tmrMainTimer();
        else
            ok = false;   // start-up did not finish: nothing could be processed
        ok = ok && !shell.errorShown();
    } else {
        shell.runTimerLoop(10000);
    }
    system.FormDestroy();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home;
    bool headless = false, once = false, setCostPassword = false;
    int upload = 0;   // where the upload command's own words begin
    for (int i = 1; i < argc && !upload; ++i) {
        std::string a = argv[i];
        if (a == "upload") {
            upload = i + 1;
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
        } else if (a == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            home = a.substr(7);
        } else if (a.rfind("-", 0) == 0 && !(a.rfind("-platform", 0) == 0 || a.rfind("-style", 0) == 0)) {
            std::cerr << "tsbids: unknown option " << a << "\n" << kUsage;
            return 2;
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
    if (once || headless) return runConsole(exeDir, once);
#ifndef TSBIDS_NO_GUI
    return RunWindow(argc, argv, exeDir);
#else
    std::cerr << "tsbids: built without the window; use --headless or --once\n";
    return 2;
#endif
}
