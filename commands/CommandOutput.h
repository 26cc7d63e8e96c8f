#pragma once
// What a command wrote to its standard output reached its file: a full disk or a closed pipe
// is said on err ("PREFIX cannot be written: reason") and makes the status 1.
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

inline int WrittenOrFailed(std::ostream& out, std::ostream& err, const std::string& prefix, int status) {
    errno = 0;
    out.flush();
    if (out) return status;
    const int failure = errno;
    err << prefix << " cannot be written" << (failure ? std::string(": ") + std::strerror(failure) : "") << "\n";
    return 1;
}
