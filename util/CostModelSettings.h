#pragma once
// Settings of the cost-model program, kept in the settings file's section [CostModel]:
//   Program     path of the program (default: the program folder's "vt2bidui"; a relative
//               path is taken from the program folder)
//   User        user it logs on with (default "sysop")
//   DataSource  data source it works on (default "vt_local")
//   TimeLimit   seconds a run may last, 0 for no limit (default 0)
//   PasswordVia how the password reaches the program: "argument" (default), the second
//               argument, for a program that takes nothing else; "stdin", a "-" in its
//               place and the password as one line on standard input, so no process listing
//               shows it
//   Password    the logon password, sealed (app/CostPassword.h); never in plain text
#include <string>

namespace costmodel {

struct CostModelSettings {
    std::string program;
    std::string user = "sysop";
    std::string dataSource = "vt_local";
    int timeLimitSeconds = 0;
    enum class PasswordVia { Argument, Stdin };
    PasswordVia passwordVia = PasswordVia::Argument;

    // Reads the settings file of the program folder exeDir (no trailing '/'). A file that
    // cannot be read gives the defaults and the reason in warning.
    static CostModelSettings Load(const std::string& exeDir, std::string& warning);
};

std::string SettingsFilePath(const std::string& exeDir);

}  // namespace costmodel
