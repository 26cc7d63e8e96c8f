/*
 * Reads the cost-model password while a secret::NoCoreDump guard is in scope, then stores it
 * through costpw::Store in TSBids.Ini in the program folder. It returns 2 when no usable line was
 * read (empty, or longer than secret::kLongest), 1 when storing throws, and 0 once the password is
 * stored.
 */
#include "commands/SetCostPassword.h"

#include <cstdio>
#include <exception>

#include "util/CostPassword.h"
#include "util/Secret.h"

int SetCostPasswordCommand(const std::string& exeDir) {
    secret::NoCoreDump noDump;
    secret::Secret password;
    switch (secret::ReadPasswordLine("Cost-model password: ", password)) {
    case secret::LineRead::Ok: break;
    case secret::LineRead::Empty:
        std::fputs("tsbids: no password read from standard input; nothing stored\n", stderr);
        return 2;
    case secret::LineRead::TooLong:
        std::fprintf(stderr, "tsbids: the password is longer than %zu characters; nothing stored\n", secret::kLongest);
        return 2;
    }
    const std::string ini = exeDir + "/TSBids.Ini";
    try {
        // Any exception from storing is reported by its message, and nothing else is tried.
        costpw::Store(ini, password.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsbids: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "tsbids: the cost-model password is stored, sealed, in %s\n", ini.c_str());
    return 0;
}
