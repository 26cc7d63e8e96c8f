#include "engines/costmodel/LogonKey.h"

#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vt {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr int kMostLines = 4;

// The key after prefix on the line, when it is exactly 64 hex digits.
bool takeKey(const std::string& line, const char* prefix, secret::Secret& out) {
    const size_t n = std::strlen(prefix);
    if (line.size() != n + 2 * kKeyBytes || line.compare(0, n, prefix) != 0) return false;
    for (size_t i = n; i < line.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    secret::Wipe(out.str());
    out.str().append(line, n, std::string::npos);
    return true;
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
std::string startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');   // the name may hold blanks and parentheses
    if (close == std::string::npos) return "?";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field.empty() ? "?" : field;
}

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

}  // namespace

void ReadLogonKeys(LogonKeys& keys) {
    if (::isatty(STDIN_FILENO) == 1) return;
    secret::Secret line;
    for (int i = 0; i < kMostLines; ++i) {
        if (secret::ReadPasswordLine(nullptr, line) != secret::LineRead::Ok) break;
        if (!takeKey(line.str(), "logon-key ", keys.current)) takeKey(line.str(), "next-logon-key ", keys.next);
    }
}

std::string KeyBinding(const std::string& user, const std::string& outputFolder, pid_t caller) {
    std::error_code ec;
    std::string folder = std::filesystem::absolute(outputFolder, ec).lexically_normal().string();
    if (ec) folder = outputFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string binding = "user\n" + user + "\nfolder\n" + folder + "\ncaller\n" + std::to_string(caller) + " " +
                          startTime(caller) + " " + bootId();
    return binding;
}

std::string KeyDigest(const std::string& keyHex, const std::string& binding) {
    if (keyHex.size() != 2 * kKeyBytes || sodium_init() < 0) return {};
    unsigned char key[kKeyBytes];
    size_t got = 0;
    if (sodium_hex2bin(key, sizeof key, keyHex.data(), keyHex.size(), nullptr, &got, nullptr) != 0 ||
        got != kKeyBytes) {
        sodium_memzero(key, sizeof key);
        return {};
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(binding.data()), binding.size(),
                       key, sizeof key);
    sodium_memzero(key, sizeof key);
    char hex[2 * crypto_generichash_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace vt
