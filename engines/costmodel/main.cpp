// vt2bidui: the cost-model program.
//   vt2bidui USER PASSWORD DATASOURCE PARAMFILE
//   vt2bidui --set-password USER DATASOURCE      (the new password from standard input)
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engines/costmodel/Run.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: vt2bidui USER PASSWORD DATASOURCE PARAMFILE\n"
                 "       vt2bidui --set-password USER DATASOURCE   (new password on standard input)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // First act: take the password out of the argument memory that ps and /proc show.
    // (Whenever it may be one: also on a wrong argument count.)
    std::string password;
    if (argc >= 3 && std::strcmp(argv[1], "--set-password") != 0) {
        password = argv[2];
        std::memset(argv[2], 0, std::strlen(argv[2]));
    }
    try {
        if (argc == 4 && std::strcmp(argv[1], "--set-password") == 0) return vt::RunSetPassword(argv[2], argv[3]);
        if (argc != 5 || std::strncmp(argv[1], "--", 2) == 0) {
            usage();
            return vt::kExitUsage;
        }
        return vt::RunCostModel(argv[1], password, argv[3], argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vt2bidui: ERROR: %s\n", e.what());
        return 1;
    }
}
