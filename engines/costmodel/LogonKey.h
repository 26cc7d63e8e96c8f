#pragma once
// Job logon keys of the cost-model program. The argon2id check of the password is most of
// what a short part costs before its first record; a job of many parts pays it once:
//  - The bid system hands the program, on standard input after the password line, the line
//    "next-logon-key HEX" (64 hex digits: 32 random bytes, new for every run). Once the
//    program's logon has passed (the password against its argon2id hash, or a valid key), it
//    stores the BLAKE2b digest of that key, bound to the user, the output folder and the
//    calling process (its id and start time), in vt_logon_keys, valid for kKeySeconds.
//  - For the next part the bid system adds "logon-key HEX" with that key. A key whose digest
//    is there, for this user, folder and caller, and not expired, is the logon and is used up
//    by the same statement that finds it (single use, also against a second program trying it
//    at the same moment); the argon2id check is then not run.
//  - Any other key (wrong, expired, used, of another job or caller), or a database that cannot
//    hold keys, leaves the logon to the password as before, in the same run.
// Keys travel on standard input only (never a command line, never the log), are wiped when
// they go, and the database holds only digests, which are worth nothing without the key.
#include <sys/types.h>

#include <string>

#include "util/Secret.h"

namespace vt {

inline constexpr long long kKeySeconds = 120;   // from the end of the run that stored it

struct LogonKeys {
    secret::Secret current;   // "logon-key": the key to log on with (hex), or empty
    secret::Secret next;      // "next-logon-key": the key to leave for the next part, or empty
};

// Reads the key lines that may follow the password line on standard input (not on a
// terminal): each well-formed line sets its key, anything else is passed over.
void ReadLogonKeys(LogonKeys& keys);

// What a key is bound to: the user, the output folder (as given, made absolute) and the
// calling process (the program's parent: the bid system) by its id, start time and the boot,
// so that a process id used again is another caller.
std::string KeyBinding(const std::string& user, const std::string& outputFolder, pid_t caller);

// The digest kept for a key (hex of BLAKE2b-256 over the binding, keyed with the key's
// bytes); empty when keyHex is not 64 hex digits.
std::string KeyDigest(const std::string& keyHex, const std::string& binding);

}  // namespace vt
