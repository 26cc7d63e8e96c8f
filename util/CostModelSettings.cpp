#include "util/CostModelSettings.h"

#include "util/CostPassword.h"
#include "util/Ini.h"
#include "util/TextUtil.h"

namespace costmodel {

std::string SettingsFilePath(const std::string& exeDir) { return exeDir + "/TSBids.Ini"; }

CostModelSettings CostModelSettings::Load(const std::string& exeDir, std::string& warning) {
    CostModelSettings s;
    s.program = exeDir + "/vt2bidui";
    warning.clear();
    IniFile ini;
    const std::string path = SettingsFilePath(exeDir);
    if (ini.Load(path, warning) == IniFile::LoadResult::Unreadable) {
        warning = "Unable to read " + path + " (" + warning + ")";
        return s;
    }
    warning.clear();
    const char* section = costpw::kSection;
    std::string program = TrimBlanks(ini.ReadString(section, "Program", ""));
    if (!program.empty()) s.program = program.front() == '/' ? program : exeDir + "/" + program;
    std::string user = ini.ReadString(section, "User", "");
    if (!user.empty()) s.user = user;
    std::string dataSource = ini.ReadString(section, "DataSource", "");
    if (!dataSource.empty()) s.dataSource = dataSource;
    s.timeLimitSeconds = ini.ReadInteger(section, "TimeLimit", 0);
    if (s.timeLimitSeconds < 0) s.timeLimitSeconds = 0;
    const std::string via = UpperAscii(TrimBlanks(ini.ReadString(section, "PasswordVia", "")));
    if (via == "STDIN") {
        s.passwordVia = CostModelSettings::PasswordVia::Stdin;
    } else if (!via.empty() && via != "ARGUMENT") {
        warning = "Unknown [CostModel] PasswordVia=" + ini.ReadString(section, "PasswordVia", "") + " in " + path + ": the password is passed as an argument";
    }
    return s;
}

}  // namespace costmodel
