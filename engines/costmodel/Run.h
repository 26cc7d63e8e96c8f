#pragma once
// One run of the cost-model program, and the exit statuses it ends with.
#include <string>

namespace vt {

struct LogonKeys;

enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 2,
    kExitLogon = 3,
    kExitDataSource = 4,
    kExitParamFile = 5,
    kExitFormat11 = 6,
    kExitOutput = 7,
    kExitDatabase = 8,
};

// vt2bidui USER PASSWORD DATASOURCE PARAMFILE. The password is wiped by the caller's copy.
// keys: the job logon keys that came with a password on standard input (LogonKey.h), or null.
int RunCostModel(const std::string& user, std::string& password, const std::string& dataSource,
                 const std::string& paramPath, const LogonKeys* keys = nullptr);
// vt2bidui --set-password USER DATASOURCE: the new password from standard input.
int RunSetPassword(const std::string& user, const std::string& dataSource);

}  // namespace vt
