#pragma once
// The users of an installation's web front end: the file web-users in the installation (mode
// 0600, replaced whole by a rename), one user a line as NAME:ROLE:PASSWORD-HASH:TOKEN-HASH.
// Passwords are kept as argon2id hashes (libsodium's crypto_pwhash_str), script tokens as
// BLAKE2b hashes (crypto_generichash) in hex, "-" for none. No password or token is kept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

enum class Role { Viewer, Analyst };
const char* RoleName(Role role);
std::optional<Role> RoleOf(std::string_view name);

struct User {
    std::string name;
    Role role = Role::Viewer;
    std::string passwordHash;   // $argon2id$...
    std::string tokenHash;      // hex, empty for none
};

std::string UsersFilePath(const std::string& home);

// The file's users; an absent file has none. nullopt with why for a file that cannot be read
// or holds a line that is not a user (nothing is guessed about such a file).
std::optional<std::vector<User>> ReadUsers(const std::string& path, std::string* why = nullptr);
// Writes the users as the new file (0600): false with why, the old file then untouched.
bool WriteUsers(const std::string& path, const std::vector<User>& users, std::string* why = nullptr);

// argon2id with libsodium's interactive limits (about 100 ms and 64 MiB a hash). Throws
// std::runtime_error when no memory is left for it.
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// 32 random bytes, base64url without padding (43 characters).
std::string NewToken();
// BLAKE2b-256 of a token, in hex: what is kept of sessions and script tokens.
std::string TokenHash(std::string_view token);
// Constant-time comparison of two texts of equal length (false for unequal lengths).
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace web
