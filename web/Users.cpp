/*
 * Reads and writes the colon-separated user file, and wraps libsodium for password hashing, random
 * tokens, token hashing and constant-time comparison. ReadUsers splits each line with splitColons
 * and checks every field before it accepts any user. WriteUsers writes the same four-field form,
 * with "-" for an empty token hash. Each libsodium entry point first goes through sodiumReady,
 * which runs sodium_init once per process.
 */
#include "web/Users.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tables/FreshFile.h"
#include "web/Parse.h"

namespace web {

namespace {

bool sodiumReady() {
    // The function-local static makes sodium_init run once, thread-safely, and keeps whether it
    // succeeded.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits on every colon and keeps empty fields: "a::b:" gives the four parts a, empty, b, empty,
// and a line without colons gives one part.
std::vector<std::string> splitColons(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = line.find(':', start);
        // When no colon is left, colon is npos, so the length is huge and substr takes the rest of
        // the line.
        parts.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return parts;
}

bool isHex(const std::string& s) {
    // Matches the 64 lowercase hex digits that sodium_bin2hex writes for a 32-byte TokenHash.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

const char* RoleName(Role role) { return role == Role::Analyst ? "analyst" : "viewer"; }

std::optional<Role> RoleOf(std::string_view name) {
    if (name == "analyst") return Role::Analyst;
    if (name == "viewer") return Role::Viewer;
    return std::nullopt;
}

std::string UsersFilePath(const std::string& home) { return home + "/web-users"; }

std::optional<std::vector<User>> ReadUsers(const std::string& path, std::string* why) {
    std::vector<User> users;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file means there are no users yet, not an error.
        if (errno == ENOENT) return users;
        if (why) *why = path + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Blank lines are skipped but still counted, so a reported line number matches the file.
        if (line.empty()) continue;
        const std::vector<std::string> p = splitColons(line);
        const std::optional<Role> role = p.size() == 4 ? RoleOf(p[1]) : std::nullopt;
        // A single malformed line rejects the whole file; no partial list is returned.
        if (p.size() != 4 || !UserNameValid(p[0]) || !role || p[2].rfind("$argon2id$", 0) != 0 ||
            (p[3] != "-" && !isHex(p[3]))) {
            if (why) *why = path + " line " + std::to_string(number) + " is not NAME:ROLE:HASH:TOKEN";
            return std::nullopt;
        }
        users.push_back({p[0], *role, p[2], p[3] == "-" ? std::string() : p[3]});
    }
    return users;
}

bool WriteUsers(const std::string& path, const std::vector<User>& users, std::string* why) {
    std::string text;
    for (const User& u : users)
        text += u.name + ":" + RoleName(u.role) + ":" + u.passwordHash + ":" + (u.tokenHash.empty() ? "-" : u.tokenHash) + "\n";
    if (!tables::WriteNewFile(path, text.data(), text.size(), 0600)) {
        if (why) *why = path + " cannot be written: " + std::strerror(errno);
        return false;
    }
    // A umask cannot widen it, but an older file's mode is not inherited either: make sure.
    ::chmod(path.c_str(), 0600);
    return true;
}

std::string HashPassword(std::string_view password) {
    if (!sodiumReady()) throw std::runtime_error("libsodium cannot be started");
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("no memory left to hash the password");
    return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
    // A hash that could not fit libsodium's STRBYTES buffer with its terminator is refused before
    // verifying. A failed start also reads as a wrong password rather than throwing.
    if (!sodiumReady() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string NewToken() {
    if (!sodiumReady()) throw std::runtime_error("libsodium cannot be started");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The encoded-length macro counts the terminating NUL, so out holds the 43 characters plus
    // that NUL.
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The raw random bytes are wiped from the stack once they are encoded.
    sodium_memzero(bytes, sizeof bytes);
    return out;
}

std::string TokenHash(std::string_view token) {
    sodiumReady();
    unsigned char hash[32];
    // The hash is unkeyed, so a given token always gives the same hash. That lets Sessions and the
    // user file find a token by its hash alone.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Empty inputs never match, so an empty stored secret is never met by an empty one given.
    if (a.size() != b.size() || a.empty()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace web
