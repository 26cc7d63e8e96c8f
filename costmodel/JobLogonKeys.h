#pragma once
// The logon keys of one job's cost-model runs (the program's side: engines/costmodel/LogonKey.h).
// The first part logs on by the password; every run is handed a fresh random key to leave
// behind once its logon has passed, and the run after a successful one logs on by that key
// instead of the argon2id check. The password still goes with every run, on standard input
// as before: a server checks it itself, and the program falls back to it when a key is refused.
// Only for PasswordVia=stdin: keys never go on a command line. Held wiped, never logged.
#include <string>

#include "util/Secret.h"

namespace costmodel {

class JobLogonKeys {
public:
    // The key lines for the next run, appended to its standard input after the password line.
    void AppendTo(std::string& input);
    // After the run: a run that succeeded has left its key, which the next run logs on by;
    // after any other end the next run logs on by the password alone.
    void RunEnded(bool succeeded);

private:
    secret::Secret current_, next_;
};

}  // namespace costmodel
