#pragma once
// The cost-model program's logon password. It is never kept in plain text: the settings file
// holds it sealed (libsodium secretbox, a fresh random nonce each time it is written, base64 of
// nonce + ciphertext) under a 32-byte key in a file of mode 0600 in the user's configuration
// folder, made on first use. A systemd credential "cost-password" takes precedence when the
// program runs as a service.
//
// Every call reports trouble as std::runtime_error with a text fit for the user; none of the
// texts holds the password.
#include <string>

#include "util/Secret.h"

namespace costpw {

// Settings file section and key of the sealed password.
inline constexpr const char* kSection = "CostModel";
inline constexpr const char* kKey = "Password";

// $XDG_CONFIG_HOME/tsbids/cost-password.key, else $HOME/.config/tsbids/cost-password.key.
std::string KeyFilePath();

// Seals a password with the key (making the key file when there is none).
std::string Seal(const std::string& plain);
// Opens what Seal made. Throws for a wrong or missing key, damaged text or a key file others
// can read.
std::string Unseal(const std::string& sealed);

// The password of the systemd credential, when $CREDENTIALS_DIRECTORY/cost-password exists.
// Throws for one longer than secret::kLongest.
bool FromCredential(secret::Secret& password);

// The password to log on with: the credential when there is one, else the sealed value of the
// settings file; empty when neither is set.
void Load(const std::string& iniPath, secret::Secret& password);
std::string Load(const std::string& iniPath);
// Seals the password into the settings file (other keys and sections kept).
void Store(const std::string& iniPath, const std::string& plain);

// Overwrites a string's bytes before it is let go.
void Wipe(std::string& text);

}  // namespace costpw
