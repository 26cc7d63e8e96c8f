/*
 * Parses the upload command's options and file names and checks all of them before anything is
 * touched. It then opens a core::Session with a ConsoleShell and submits the files with the chosen
 * month, grouping, cost model and rating. Options are collected into an UploadArgs, and every
 * failed check returns 2 through usageError. After Submit, each file's outcome is reported: moved
 * targets go to standard output and failures to standard error. Any file that was not moved makes
 * the status 1.
 */
#include "commands/UploadCommand.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "core/Session.h"
#include "console/ConsoleShell.h"
#include "util/TextUtil.h"
#include "core/Upload.h"

namespace fs = std::filesystem;

const char* const kUploadUsage =
    "Usage: tsbids [--home DIR] upload --month MMYY --group D|L|N --cost H|M|F|A\n"
    "                                  --rate|--no-rate FILE...\n"
    "  Moves each FILE into the input folder as NAME_MMYY_<group><cost><rate>.EXT, which the\n"
    "  job cycle then processes:\n"
    "  --month MMYY   the bid's month: four digits, month 01 to 12\n"
    "  --group        pick-up consolidation: D by date, L by location, N none\n"
    "  --cost         cost model: H historic, M marginal, F future, A all three\n"
    "  --rate         rate the file's lines as needed; --no-rate: do not\n"
    "  Exit status: 0 every file moved, 1 a file could not be moved (it stays where it was;\n"
    "  the log says why), 2 the command is incomplete or wrong (nothing is moved).\n";

namespace {

// Each option stays unset until it is given, so a missing option can be told apart from one given
// an empty value.
struct UploadArgs {
    std::optional<std::string> month, group, cost;
    std::optional<bool> rate;
    std::vector<std::string> files;
};

int usageError(const std::string& message) {
    std::cerr << "tsbids upload: " << message << "\n" << kUploadUsage;
    return 2;
}

// One letter out of allowed, either case.
bool optionLetter(const std::string& value, const std::string& allowed, std::string& letter) {
    // The value is upper-cased first, so "d" passes as D. letter receives the upper-cased value
    // even when it is refused.
    letter = UpperAscii(value);
    return letter.size() == 1 && allowed.find(letter[0]) != std::string::npos;
}

}  // namespace

int RunUploadCommand(const std::string& exeDir, const std::vector<std::string>& args) {
    UploadArgs a;
    bool onlyFiles = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", and for any word that does not start with '-' or is a lone "-", the word is
        // a file.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUploadUsage;
            return 0;
        } else if (arg == "--rate" || arg == "--no-rate") {
            const bool rate = arg == "--rate";
            // Repeating the same flag is allowed. Mixing --rate and --no-rate is refused.
            if (a.rate && *a.rate != rate) return usageError("give either --rate or --no-rate");
            a.rate = rate;
        } else {
            // Both "--month=0125" and "--month 0125" are accepted. A later value overwrites an
            // earlier one.
            std::string name = arg, value;
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            std::optional<std::string>* slot = name == "--month" ? &a.month
                                               : name == "--group" ? &a.group
                                               : name == "--cost"  ? &a.cost
                                                                   : nullptr;
            if (!slot) return usageError("unknown option " + arg);
            if (eq == std::string::npos) {
                // The next word becomes the value even when it starts with '-'.
                if (i + 1 >= args.size()) return usageError(name + " needs a value");
                value = args[++i];
            }
            *slot = value;
        }
    }

    // The checks run in a fixed order, and only the first failure is reported.
    if (!a.month) return usageError("--month MMYY is missing");
    if (!MonthValid(*a.month))
        return usageError("Please enter a valid Month/Year value (MMYY, month 01 to 12), not \"" +
                          *a.month + "\"");
    std::string group, cost;
    if (!a.group) return usageError("--group D|L|N is missing");
    if (!optionLetter(*a.group, "DLN", group))
        return usageError("--group takes D, L or N, not \"" + *a.group + "\"");
    if (!a.cost) return usageError("--cost H|M|F|A is missing");
    if (!optionLetter(*a.cost, "HMFA", cost))
        return usageError("--cost takes H, M, F or A, not \"" + *a.cost + "\"");
    if (!a.rate) return usageError("--rate or --no-rate is missing");
    if (a.files.empty()) return usageError("no FILE to upload");

    std::vector<std::string> paths;
    for (const std::string& file : a.files) {
        std::error_code ec;
        // Each file is made absolute and normalized; for example, "./in/../bids.csv" becomes
        // bids.csv in the current folder. A path ending in a separator, ".", or ".." is refused
        // before any file is moved.
        fs::path full = fs::absolute(file, ec).lexically_normal();
        const std::string name = full.filename().string();
        if (ec || name.empty() || name == "." || name == "..")
            return usageError("\"" + file + "\" does not name a file");
        paths.push_back(full.string());
    }

    // The settings and the log are all an upload needs; the rating engine stays unloaded.
    ConsoleShell shell;
    // The shell is attached before OpenFiles so that messages from opening reach it.
    // flushPendingToLog then writes the lines held back while no log existed and stops the
    // terminal echo of logged errors.
    core::Session session(shell, exeDir);
    shell.attach(&session);
    session.OpenFiles();
    shell.flushPendingToLog();

    core::SubmitOptions options;
    options.month = *a.month;
    // Only the first character is passed on. optionLetter has made sure there is exactly one.
    options.grouping = group[0];
    options.costModel = cost[0];
    options.rate = *a.rate;
    const UploadReport report = session.Submit(paths, options);

    int status = 0;
    // Outcomes are walked from last to first. Each moved file prints its target on standard
    // output, one per line.
    for (auto it = report.files.rbegin(); it != report.files.rend(); ++it) {
        if (it->state == UploadedFile::State::Moved) {
            std::cout << it->target << "\n";
        } else if (it->state == UploadedFile::State::Refused) {
            status = 1;   // the upload's own message named the file and why
        } else {
            // Checks whether the source still exists, to say which way the failed move left it.
            std::error_code ec;
            std::cerr << "tsbids upload: " << it->path << " could not be moved to " << it->target
                      << (fs::exists(it->path, ec) ? "; it stays where it was" : "; it is not there")
                      << " (see the log)\n";
            status = 1;
        }
    }
    // The session is closed before the status is returned, whatever that status is.
    session.Close();
    return status;
}
