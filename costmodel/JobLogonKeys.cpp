#include "costmodel/JobLogonKeys.h"

#include <sodium.h>

#include <stdexcept>

namespace costmodel {

void JobLogonKeys::AppendTo(std::string& input) {
    if (sodium_init() < 0) throw std::runtime_error("the encryption library could not start");
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    char hex[2 * sizeof key + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    secret::Wipe(next_.str());
    next_.str().append(hex);
    sodium_memzero(key, sizeof key);
    sodium_memzero(hex, sizeof hex);
    // Within the room the input has: a buffer that grew would leave the password behind.
    const size_t needed = (current_.empty() ? 0 : 11 + current_.str().size()) + 16 + next_.str().size();
    if (input.size() + needed > input.capacity()) {
        secret::Wipe(next_.str());
        return;
    }
    if (!current_.empty()) input.append("logon-key ").append(current_.str()).push_back('\n');
    input.append("next-logon-key ").append(next_.str()).push_back('\n');
}

void JobLogonKeys::RunEnded(bool succeeded) {
    secret::Wipe(current_.str());
    if (succeeded) current_.str().append(next_.str());
    secret::Wipe(next_.str());
}

}  // namespace costmodel
