/*
 * Turns Backend state and job figures into nlohmann::json for the API, passing each text field
 * through Utf8Text so the JSON holds valid UTF-8. ProgressJson lists waiting and running jobs, and
 * JobsJson adds delivered and failed jobs to it. JobDetailJson adds each model's group rows to a
 * delivered job's figures, and ChartJson shapes a chart. Shared helpers give times as UTC ISO-8601
 * text and model or option letters as one-character strings, and Dump serializes the result.
 */
#include "web/Views.h"

#include <ctime>

namespace web {

namespace {

bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 for
        // 110xxxxx, 2 for 1110xxxx and 3 for 11110xxx. 4 marks a byte that cannot lead, such as a
        // stray continuation byte.
        const size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // Also fails when fewer than n bytes remain, as for a string ending in a lone 0xC3.
        if (n == 4 || s.size() - i - 1 < n) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Skips the continuation bytes just checked; the loop's ++i then moves past the lead byte.
        i += n;
    }
    return true;
}

std::string iso(std::time_t t) {
    // A zero time is shown as an empty string, not as the epoch.
    if (t == 0) return "";
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    // The 20-character result, such as 2000-01-01T00:00:00Z, fits the 32-byte buffer.
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// A zero character, meaning no model or letter, gives an empty string rather than a NUL.
std::string letter(char c) { return c ? std::string(1, c) : std::string(); }

nlohmann::json figuresJson(const DeliveredJob& j) {
    nlohmann::json models = nlohmann::json::array();
    for (const results::ModelFigures& m : j.figures.models) {
        nlohmann::json x = {{"model", letter(m.model)}, {"readable", m.readable}, {"note", Utf8Text(m.note)}};
        // Figures are added only for readable models; the note is always present.
        if (m.readable) {
            x["volume"] = m.volume;
            x["revenue"] = m.revenue;
            x["expense"] = m.expense;
            x["profit"] = m.profit;
            x["op_ratio"] = m.opRatio;
        }
        models.push_back(std::move(x));
    }
    nlohmann::json files = nlohmann::json::array();
    for (const Deliverable& d : j.files)
        files.push_back({{"file", Utf8Text(d.file)}, {"kind", d.kind}, {"model", letter(d.model)}, {"size", d.size}});
    return {{"job", Utf8Text(j.figures.name)},
            {"month", Utf8Text(j.figures.month)},
            {"delivered", iso(j.figures.delivered)},
            {"raw_export", j.figures.rawExport},
            {"note", Utf8Text(j.figures.note)},
            {"options", OptionsJson(j.options)},
            {"models", std::move(models)},
            {"files", std::move(files)}};
}

}  // namespace

std::string Utf8Text(const std::string& s) {
    // Valid UTF-8 passes unchanged. Otherwise the whole string is read as Latin-1, and each byte
    // from 0x80 up becomes two bytes: 0xE9 gives 0xC3 0xA9. Any valid multibyte sequence in the
    // same string is re-encoded byte by byte as well.
    if (isUtf8(s)) return s;
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

nlohmann::json OptionsJson(const JobOptions& o) {
    return {{"month", Utf8Text(o.month)}, {"group", letter(o.group)}, {"cost", letter(o.cost)}, {"rate", o.rate}};
}

nlohmann::json ProgressJson(Backend& backend) {
    nlohmann::json waiting = nlohmann::json::array(), running = nlohmann::json::array();
    for (const WaitingJob& w : backend.Waiting())
        waiting.push_back({{"job", Utf8Text(w.name)}, {"size", w.size}, {"since", iso(w.since)}, {"options", OptionsJson(w.options)}});
    for (const RunningJob& r : backend.Running())
        running.push_back({{"job", Utf8Text(r.name)},
                           {"worker", Utf8Text(r.worker)},
                           {"stage", Utf8Text(r.stage)},
                           {"lines_done", r.linesDone},
                           {"lines_total", r.linesTotal},
                           {"updated_at", Utf8Text(r.updatedAt)}});
    return {{"waiting", std::move(waiting)}, {"running", std::move(running)}};
}

nlohmann::json JobsJson(Backend& backend) {
    nlohmann::json j = ProgressJson(backend);
    std::string error;
    nlohmann::json delivered = nlohmann::json::array();
    for (const DeliveredJob& d : backend.Delivered(&error)) delivered.push_back(figuresJson(d));
    nlohmann::json failed = nlohmann::json::array();
    for (const FailedJob& f : backend.Failed()) {
        nlohmann::json log = nlohmann::json::array();
        for (const std::string& l : f.log) log.push_back(Utf8Text(l));
        failed.push_back({{"job", Utf8Text(f.name)}, {"when", Utf8Text(f.when)}, {"log", std::move(log)}});
    }
    j["delivered"] = std::move(delivered);
    j["failed"] = std::move(failed);
    // error starts empty and carries whatever Delivered wrote into it.
    j["output_note"] = Utf8Text(error);
    return j;
}

nlohmann::json JobDetailJson(Backend& backend, const DeliveredJob& job) {
    nlohmann::json j = figuresJson(job);
    nlohmann::json groups = nlohmann::json::object();
    for (const results::ModelFigures& m : job.figures.models) {
        std::string error;
        // A model whose groups cannot be read gets an empty list, and its error text is dropped.
        const auto rows = backend.Groups(job.figures.name, m.model, &error);
        nlohmann::json list = nlohmann::json::array();
        if (rows)
            for (const results::GroupFigures& g : *rows)
                list.push_back({{"products", Utf8Text(g.products)},
                                {"zone", Utf8Text(g.zone)},
                                {"service", Utf8Text(g.service)},
                                {"volume", g.volume},
                                {"revenue", g.revenue},
                                {"expense", g.expense},
                                {"op_ratio", g.opRatio}});
        // Groups are keyed by model letter, so models sharing a letter share one key and the last
        // one written stays.
        groups[letter(m.model)] = std::move(list);
    }
    j["groups"] = std::move(groups);
    return j;
}

nlohmann::json ChartJson(const results::JobChart& chart) {
    nlohmann::json categories = nlohmann::json::array(), series = nlohmann::json::array();
    for (const std::string& c : chart.categories) categories.push_back(Utf8Text(c));
    for (const results::ChartSeries& s : chart.series) series.push_back({{"model", letter(s.model)}, {"ratios", s.ratios}});
    nlohmann::json j = {{"categories", std::move(categories)}, {"series", std::move(series)}, {"note", Utf8Text(chart.note)}};
    // A chart without a target gives null rather than leaving out the key.
    j["target"] = chart.target ? nlohmann::json(*chart.target) : nlohmann::json(nullptr);
    return j;
}

// Writes compact output (indent -1) and keeps non-ASCII characters as they are. Any invalid UTF-8
// is replaced instead of throwing.
std::string Dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace web
