// The worker status file (see Backend.h).
#include <nlohmann/json.hpp>

#include "web/Backend.h"

namespace web {

// Parsing throws nothing and returns a discarded value on bad JSON; why may be null, and absent
// keys keep WorkerStatus's defaults.
std::optional<WorkerStatus> ParseWorkerStatus(std::string_view json, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<WorkerStatus> {
        if (why) *why = text;
        return std::nullopt;
    };
    const nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    WorkerStatus s;
    const auto text = [&](const char* key, std::string& out) {
        const auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto count = [&](const char* key, long long& out) {
        const auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_number_integer() && !it->is_number_unsigned()) return false;
        // Unsigned values above 2^62 are refused before the conversion to long long, and negative
        // integers fail the final check of 0 or more.
        if (it->is_number_unsigned() && it->get<unsigned long long>() > 1ull << 62) return false;
        out = it->get<long long>();
        return out >= 0;
    };
    if (!text("job", s.job) || !text("stage", s.stage) || !text("updated_at", s.updatedAt))
        return fail("job, stage and updated_at must be texts");
    if (!count("lines_done", s.linesDone) || !count("lines_total", s.linesTotal))
        return fail("lines_done and lines_total must be whole numbers, 0 or more");
    if (s.job.empty()) return fail("no job named");
    // A missing or empty stage counts as "claimed".
    if (s.stage.empty()) s.stage = "claimed";
    return s;
}

std::string FormatWorkerStatus(const WorkerStatus& s) {
    nlohmann::json j = {{"job", s.job},
                        {"stage", s.stage},
                        {"lines_done", s.linesDone},
                        {"lines_total", s.linesTotal},
                        {"updated_at", s.updatedAt}};
    // The error handler turns invalid UTF-8 in the texts into replacement characters instead of
    // throwing; the output is one compact line ending in a newline.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace web
