// Where the table layer sends its error lines.
#include <cstdio>
#include <mutex>
#include <vector>

#include "tables/Handles.h"

namespace tables {
namespace {
std::mutex& reporterMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& reporter() {
    static std::function<void(const std::string&)> r;
    return r;
}
}  // namespace

void setErrorReporter(std::function<void(const std::string&)> r) {
    std::lock_guard<std::mutex> lock(reporterMutex());
    reporter() = std::move(r);
}

namespace {
thread_local std::vector<std::string>* t_held = nullptr;
}

void holdReports(std::vector<std::string>* into) { t_held = into; }

void reportError(const std::string& text) {
    if (t_held) {
        t_held->push_back(text);
        return;
    }
    std::function<void(const std::string&)> r;
    {
        std::lock_guard<std::mutex> lock(reporterMutex());
        r = reporter();
    }
    if (r) {
        try {
            r(text);
            return;
        } catch (...) {
            // a failing log must not take the table layer down; fall back to stderr
        }
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}
}  // namespace tables
