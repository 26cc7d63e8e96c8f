// vt2bidui: the cost-model program.
//   vt2bidui USER PASSWORD DATASOURCE PARAMFILE  (PASSWORD "-": one line from standard input)
//   vt2bidui --set-password USER DATASOURCE      (the new password from standard input)
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "util/Secret.h"
#include "engines/costmodel/LogonKey.h"
#include "engines/costmodel/Run.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: vt2bidui USER PASSWORD DATASOURCE PARAMFILE   (PASSWORD - : from standard input)\n"
                 "       vt2bidui --set-password USER DATASOURCE   (new password on standard input)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The process holds a password from here on: never dumped, and every copy wiped.
    secret::NoCoreDump noDump;
    secret::Secret password;
    // First act: take the password out of the argument memory that ps and /proc show.
    // (Whenever it may be one: also on a wrong argument count.)
    const bool setPassword = argc >= 2 && std::strcmp(argv[1], "--set-password") == 0;
    const bool fromStdin = !setPassword && argc >= 3 && std::strcmp(argv[2], "-") == 0;
    if (argc >= 3 && !setPassword && !fromStdin) {
        password.str().assign(argv[2]);
        std::memset(argv[2], 0, std::strlen(argv[2]));
    }
    try {
        if (argc == 4 && setPassword) return vt::RunSetPassword(argv[2], argv[3]);
        if (argc != 5 || std::strncmp(argv[1], "--", 2) == 0) {
            usage();
            return vt::kExitUsage;
        }
        if (fromStdin) {
            const std::string prompt = std::string("Password for ") + argv[1] + ": ";
            switch (secret::ReadPasswordLine(prompt.c_str(), password)) {
            case secret::LineRead::Ok: break;
            case secret::LineRead::Empty:
                std::fprintf(stderr, "vt2bidui: ERROR: no password on standard input\n");
                return vt::kExitUsage;
            case secret::LineRead::TooLong:
                std::fprintf(stderr, "vt2bidui: ERROR: the password on standard input is longer than %zu characters\n",
                             secret::kLongest);
                return vt::kExitUsage;
            }
        }
        // The job's logon keys may follow the password line (LogonKey.h).
        vt::LogonKeys keys;
        if (fromStdin) vt::ReadLogonKeys(keys);
        return vt::RunCostModel(argv[1], password.str(), argv[3], argv[4], fromStdin ? &keys : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vt2bidui: ERROR: %s\n", e.what());
        return 1;
    }
}
