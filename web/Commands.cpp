/*
 * Runs the two web-related subcommands of tsbids from their already split arguments. RunWebCommand
 * loads the installation's web settings, lets --listen override the configured endpoint, builds a
 * LocalBackend and a Server over it, and blocks in Run while serving requests. RunUserCommand
 * validates a verb, a user name and an optional role. Then, under an exclusive file lock, it reads
 * the users file, changes one entry and writes the whole list back. Both return the process exit
 * status: 0 on success or help, 1 when the work cannot be done, 2 for a malformed command line.
 */
#include "web/Commands.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "util/Secret.h"
#include "web/LocalBackend.h"
#include "web/Parse.h"
#include "web/Server.h"
#include "web/Users.h"

const char* const kWebUsage =
    "Usage: tsbids [--home DIR] web [--listen ADDR:PORT]\n"
    "  serves the installation's web front end: sign-in, uploads, jobs, results (web/API.md)\n"
    "  --listen ADDR:PORT  where to listen; default [Web] Listen= of TSBids.Ini, else 127.0.0.1:8440\n"
    "  HTTPS with [Web] Certificate= and Key=; plain HTTP only on a loopback address.\n"
    "  Exit status: 0 stopped by SIGINT/SIGTERM, 1 it cannot start, 2 a wrong command.\n";

const char* const kUserUsage =
    "Usage: tsbids [--home DIR] user add|passwd|remove|token NAME [--role analyst|viewer]\n"
    "  the users of the web front end (the file web-users of the installation, mode 0600)\n"
    "  add     a new user (default role viewer); the password is one line of standard input\n"
    "  passwd  a new password (and role, when given); the user's sessions end\n"
    "  remove  the user and its sessions\n"
    "  token   a new bearer token for scripts, written to standard output (the old one ends)\n"
    "  Viewers see jobs and results; analysts also upload and price.\n"
    "  Exit status: 0 done, 1 it could not be done, 2 a wrong command.\n";

namespace {

// Prints the reason and then the full usage text to standard error, and returns 2, the status for
// a wrong command, so callers can return it directly.
int usage(const char* text, const std::string& why) {
    std::cerr << "tsbids: " << why << "\n" << text;
    return 2;
}

// One `tsbids user` at a time changes the file.
class UsersLock {
public:
    // Opens the lock file in home, creating it with mode 0600 and refusing to follow a symlink. It
    // then blocks until it holds an exclusive flock, so a second `tsbids user` run waits here.
    explicit UsersLock(const std::string& home) : fd_(::open((home + "/.web-users.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor releases the flock, so the lock ends when this object leaves scope.
    ~UsersLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // False when the lock file could not be opened, for example when home is not writable; the
    // lock is then not held.
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

int RunWebCommand(const std::string& home, const std::vector<std::string>& args) {
    std::string listen;
    // --listen is accepted both as two words and as --listen=ADDR:PORT. A trailing --listen with
    // no value falls to the last branch and gets its own message.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kWebUsage;
            return 0;
        } else if (a == "--listen" && i + 1 < args.size()) {
            listen = args[++i];
        } else if (a.rfind("--listen=", 0) == 0) {
            // 9 is the length of "--listen=".
            listen = a.substr(9);
        } else {
            return usage(kWebUsage, a == "--listen" ? "--listen needs ADDR:PORT" : "unknown argument " + a);
        }
    }
    web::WebSettings settings;
    std::string why;
    if (!web::LoadWebSettings(home, settings, why)) {
        std::cerr << "tsbids web: " << why << "\n";
        return 1;
    }
    // The command-line endpoint is applied after the settings file is read, so it wins over [Web]
    // Listen=.
    if (!listen.empty()) {
        const auto e = web::ParseEndpoint(listen);
        if (!e) return usage(kWebUsage, "--listen takes ADDR:PORT (a numeric address, [v6]:PORT), not " + listen);
        settings.listen = *e;
    }
    // If constructing the backend or the server throws, the exception ends the command with status
    // 1.
    try {
        web::LocalBackend backend(home, settings.keepFree);
        web::Server server(settings, backend);
        if (!server.Open(why)) {
            std::cerr << "tsbids web: " << why << "\n";
            return 1;
        }
        // An address holding ':' is an IPv6 literal, so it is bracketed for the URL. The port
        // printed is the one the server reports after Open.
        std::cerr << "tsbids web: serving " << home << " on " << (settings.tls() ? "https://" : "http://")
                  << (settings.listen.address.find(':') != std::string::npos ? "[" + settings.listen.address + "]" : settings.listen.address)
                  << ":" << server.Port() << "/\n";
        // hardware_concurrency may report 0 when unknown, and the clamp keeps the thread count
        // between 2 and 8; e.g. a 16-core host gets 8 and an unknown count gets 2.
        const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
        server.Run(threads, true);
    } catch (const std::exception& e) {
        std::cerr << "tsbids web: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int RunUserCommand(const std::string& home, const std::vector<std::string>& args) {
    std::string verb, name, roleText;
    // Options may appear anywhere. The first plain word is the verb, the second is the name, and a
    // third is refused.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUserUsage;
            return 0;
        } else if (a == "--role" && i + 1 < args.size()) {
            roleText = args[++i];
        } else if (a.rfind("--role=", 0) == 0) {
            roleText = a.substr(7);
        } else if (!a.empty() && a[0] == '-') {
            // A trailing --role with no value also lands here, because the earlier branch needs a
            // following argument.
            return usage(kUserUsage, a == "--role" ? "--role needs analyst or viewer" : "unknown option " + a);
        } else if (verb.empty()) {
            verb = a;
        } else if (name.empty()) {
            name = a;
        } else {
            return usage(kUserUsage, "one user at a time");
        }
    }
    if (verb != "add" && verb != "passwd" && verb != "remove" && verb != "token")
        return usage(kUserUsage, verb.empty() ? "add, passwd, remove or token is missing" : "unknown word " + verb);
    if (!web::UserNameValid(name))
        return usage(kUserUsage, name.empty() ? "NAME is missing"
                                              : "a user name is 1 to 64 of A-Z a-z 0-9 . _ - (not starting with . or -)");
    std::optional<web::Role> role;
    if (!roleText.empty()) {
        role = web::RoleOf(roleText);
        if (!role) return usage(kUserUsage, "--role takes analyst or viewer, not " + roleText);
        // The role text is parsed before this check, so a bad role is reported even with remove or
        // token.
        if (verb == "remove" || verb == "token") return usage(kUserUsage, "--role goes with add or passwd");
    }

    // The lock is taken before the file is read and held until return. The read, the change and
    // the write therefore form one step that no other `tsbids user` run can interleave.
    UsersLock lock(home);
    if (!lock.held()) {
        std::cerr << "tsbids user: " << home << " cannot be written\n";
        return 1;
    }
    const std::string path = web::UsersFilePath(home);
    std::string why;
    auto users = web::ReadUsers(path, &why);
    if (!users) {
        std::cerr << "tsbids user: " << why << "\n";
        return 1;
    }
    // Exact, case-sensitive match on the name.
    auto it = std::find_if(users->begin(), users->end(), [&](const web::User& u) { return u.name == name; });
    if (verb == "add" && it != users->end()) {
        std::cerr << "tsbids user: " << name << " is a user already (passwd changes the password)\n";
        return 1;
    }
    if (verb != "add" && it == users->end()) {
        std::cerr << "tsbids user: there is no user " << name << "\n";
        return 1;
    }
    if (verb == "remove") {
        users->erase(it);
    } else if (verb == "token") {
        // The file is written before the token is printed, so a token is shown only once its hash
        // is stored. This branch returns early and skips the closing message.
        const std::string token = web::NewToken();
        it->tokenHash = web::TokenHash(token);
        if (!web::WriteUsers(path, *users, &why)) {
            std::cerr << "tsbids user: " << why << "\n";
            return 1;
        }
        std::cout << token << "\n";
        return 0;
    } else {
        secret::NoCoreDump noDump;
        secret::Secret password;
        const std::string prompt = "Password for " + name + ": ";
        switch (secret::ReadPasswordLine(prompt.c_str(), password)) {
        case secret::LineRead::Ok: break;
        // An empty or overlong password changes nothing and counts as a wrong command (status 2),
        // not a failure.
        case secret::LineRead::Empty:
            std::cerr << "tsbids user: no password read from standard input; nothing changed\n";
            return 2;
        case secret::LineRead::TooLong:
            std::cerr << "tsbids user: the password is longer than " << secret::kLongest << " characters; nothing changed\n";
            return 2;
        }
        std::string hash;
        try {
            hash = web::HashPassword(password.str());
        } catch (const std::exception& e) {
            std::cerr << "tsbids user: " << e.what() << "\n";
            return 1;
        }
        if (verb == "add") {
            // A new user gets the Viewer role unless --role was given. Its token hash is empty, so
            // it has no bearer token until `token` is run.
            users->push_back({name, role.value_or(web::Role::Viewer), hash, ""});
        } else {
            it->passwordHash = hash;
            // passwd keeps the existing role unless --role was given.
            if (role) it->role = *role;
        }
    }
    if (!web::WriteUsers(path, *users, &why)) {
        std::cerr << "tsbids user: " << why << "\n";
        return 1;
    }
    // Only add, remove and passwd reach here, so any verb other than add or remove is reported as
    // a password change.
    std::cerr << "tsbids user: " << name << (verb == "add" ? " added" : verb == "remove" ? " removed" : ": password changed") << "\n";
    return 0;
}
