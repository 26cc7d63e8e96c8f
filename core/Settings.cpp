// The settings file "TSBids.Ini" in the program's folder, and the Setup page's load and save.
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "core/BidSystem.h"
#include "util/Ini.h"
#include "util/TextUtil.h"

namespace {

const char* const kSettings = "Settings";
const char* const kVantor = "VANTOR";
constexpr int kDefaultMaxInput = 80000;

// One trailing folder separator removed: '/' here, or the '\' of a file written on Windows
// (such a folder is only a text to us).
std::string stripOneSeparator(const std::string& text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        return text.substr(0, text.size() - 1);
    return text;
}

// Exactly one trailing '/' on a folder that is not empty.
std::string asFolder(const std::string& text) {
    return text.empty() ? text : stripOneSeparator(text) + "/";
}

std::string settingsPath(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/') return folder + "TSBids.Ini";
    return folder + "/TSBids.Ini";
}

bool toInt(const std::string& text, int& value) {
    long long n = 0;
    if (!ToWholeNumber(TrimBlanks(text), n) || n < INT_MIN || n > INT_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that is not there would make the watcher find nothing, or the results go nowhere,
// without a word: say so when the settings are loaded or saved.
void warnMissingFolders(IShell& shell, const std::string& input, const std::string& output) {
    if (!input.empty() && !isFolder(input))
        shell.messageBox("Tessaly Bid System", "The input folder " + input + " does not exist",
                         BoxIcon::Warning);
    if (!output.empty() && !isFolder(output))
        shell.messageBox("Tessaly Bid System", "The output folder " + output + " does not exist",
                         BoxIcon::Warning);
}

}  // namespace

void TBidSystem::LoadSettings(const std::string& folder) {
    const std::string path = settingsPath(folder);
    IniFile ini;
    std::string why;
    if (ini.Load(path, why) == IniFile::LoadResult::Unreadable)
        shell().messageBox("Tessaly Bid System",
                           "Unable to read " + path + " (" + why + "); using the defaults",
                           BoxIcon::Warning);

    InputDir = stripOneSeparator(ini.ReadString(kSettings, "InputDir", ""));
    OutputDir = stripOneSeparator(ini.ReadString(kSettings, "OutputDir", ""));
    VantorMaxInput = ini.ReadInteger(kSettings, "Vantor MaxInput", kDefaultMaxInput);
    HistoricalModel = ini.ReadInteger(kVantor, "historical", HistoricalModel);
    MarginalModel = ini.ReadInteger(kVantor, "marginal", MarginalModel);
    FutureModel = ini.ReadInteger(kVantor, "future", FutureModel);

    InputDir = asFolder(InputDir.empty() ? folder : InputDir);
    OutputDir = asFolder(OutputDir.empty() ? folder : OutputDir);
    shell().settingsLoaded();
    warnMissingFolders(shell(), InputDir, OutputDir);
}

JobSettings TBidSystem::CurrentSettings() const {
    JobSettings s;
    s.InputDir = InputDir;
    s.OutputDir = OutputDir;
    s.VantorMaxInput = VantorMaxInput;
    s.HistoricalModel = HistoricalModel;
    s.MarginalModel = MarginalModel;
    s.FutureModel = FutureModel;
    s.CostModel = costmodel::CostModelSettings::Load(ExeDir(), s.CostModelWarning);
    return s;
}

bool TBidSystem::SaveSettings(const SetupTexts& texts, std::string& error) {
    std::string notice;
    return SaveSettings(texts, error, notice);
}

bool TBidSystem::SaveSettings(const SetupTexts& texts, std::string& error, std::string& notice) {
    notice.clear();
    // Blanks typed around a folder or number are no part of it (the file would lose them
    // on reading anyway).
    InputDir = asFolder(TrimBlanks(texts.inputDir));
    OutputDir = asFolder(TrimBlanks(texts.outputDir));
    if (!toInt(texts.vtMax, VantorMaxInput)) VantorMaxInput = kDefaultMaxInput;
    toInt(texts.historical, HistoricalModel);
    toInt(texts.marginal, MarginalModel);
    toInt(texts.future, FutureModel);

    const std::string path = settingsPath(ExeDir());
    error.clear();
    auto fail = [&](const std::string& why) {
        error = "Unable to write to " + path;
        if (TMessLog* log = GlobalLog()) log->Flush("ERROR! " + error + " (" + why + ")");
        return false;
    };
    // The file is read again so that sections and keys we do not know survive.
    IniFile ini;
    std::string why;
    if (ini.Load(path, why) == IniFile::LoadResult::Unreadable) return fail(why);
    if (!ini.WriteString(kSettings, "InputDir", InputDir)) return fail("line break in InputDir");
    if (!ini.WriteString(kSettings, "OutputDir", OutputDir)) return fail("line break in OutputDir");
    ini.WriteInteger(kSettings, "Vantor MaxInput", VantorMaxInput);
    ini.WriteInteger(kVantor, "historical", HistoricalModel);
    ini.WriteInteger(kVantor, "marginal", MarginalModel);
    ini.WriteInteger(kVantor, "future", FutureModel);
    if (!ini.Save(path, why)) return fail(why);
    if (jobRunning_)
        notice = "Saved. The job now running keeps the settings it started with; the new settings apply from the next job.";
    warnMissingFolders(shell(), InputDir, OutputDir);
    return true;
}
