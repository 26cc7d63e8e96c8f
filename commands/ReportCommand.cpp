/*
 * Lists the jobs delivered to the output folder and prints their per-model figures as an aligned
 * table, as CSV or as JSON. RunReportCommand parses the options, gets the jobs from
 * results::ListDeliveredJobs, narrows them to any jobs named, and hands them to FormatReport.
 * Table and CSV share linesOf, which flattens each job into one line per model, and cellsOf, which
 * renders the cells of one such line. JSON walks the jobs directly and nests each job's models
 * inside it. Figures are written with to_chars in fixed notation, so the output does not depend on
 * the locale.
 */
#include "commands/ReportCommand.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <set>

#include "util/CommaText.h"
#include "commands/CommandOutput.h"
#include "core/Session.h"
#include "util/TextUtil.h"
#include "workbook/Windows1252.h"

const char* const kReportUsage =
    "Usage: tsbids [--home DIR] report [--csv | --json] [JOB...]\n"
    "  the jobs delivered to the output folder, newest first (all when no JOB is named):\n"
    "  per cost model volume, revenue, expense, profit and operating ratio\n"
    "  --csv, --json  for scripts instead of a table\n"
    "  status 1 when a job named has no results, 2 for a wrong command\n";

namespace {

using results::DeliveredJob;
using results::ModelFigures;
using results::JobRecord;

// Rounds to the given number of decimals. A negative value that rounds to zero loses its sign:
// -0.001 at 2 decimals gives "-0.00", and the check below turns it into "0.00".
std::string fixed(double v, int decimals) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string s(buffer, r.ptr);
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);   // no "-0.00"
    return s;
}

// The delivery time in UTC, as ISO 8601.
std::string isoTime(std::time_t t) {
    // A delivery time of 0 gives an empty cell rather than the epoch.
    if (t == 0) return "";
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// The table shows the delivery time in the machine's local zone, to the minute. Scripts get
// isoTime instead.
std::string localTime(std::time_t t) {
    if (t == 0) return "";
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

// Only '/' counts as a separator. A path without one is returned whole.
std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line per model of a job; a job without readable model gets one line of its own.
struct Line {
    const DeliveredJob* job;
    const ModelFigures* model;   // nullptr: the job has no model
};

// The lines point into jobs, so they are valid only while that vector is unchanged. A job that has
// models gets one line per model and no line of its own.
std::vector<Line> linesOf(const std::vector<DeliveredJob>& jobs) {
    std::vector<Line> lines;
    for (const DeliveredJob& j : jobs) {
        if (j.models.empty()) lines.push_back({&j, nullptr});
        for (const ModelFigures& m : j.models) lines.push_back({&j, &m});
    }
    return lines;
}

// The cells must follow the header order of table() or csv(). The table leaves out the workbook
// column and the five record counts, while CSV has both: 11 cells against 17.
std::vector<std::string> cellsOf(const Line& l, bool forTable) {
    const DeliveredJob& j = *l.job;
    std::vector<std::string> c = {j.name, j.month};
    // Appends the trailing columns. The table takes only the options. CSV also takes the record's
    // five counts, left blank when the job has no record so that a missing record does not read as
    // zero.
    auto counts = [&] {
        if (forTable) {
            c.push_back(j.options);
            return;
        }
        const JobRecord* r = j.record ? &*j.record : nullptr;
        auto n = [&](long long v) { return r ? std::to_string(v) : std::string(); };
        c.insert(c.end(), {j.options, n(r ? r->linesRead : 0), n(r ? r->priced : 0), n(r ? r->chargedInBid : 0),
                           n(r ? r->notRated : 0), n(r ? r->notShipments : 0)});
    };
    if (!l.model) {
        // A job without a model blanks the six columns from model to op ratio but keeps its
        // delivery time.
        c.insert(c.end(), {"", "", "", "", "", "", forTable ? localTime(j.delivered) : isoTime(j.delivered)});
        if (!forTable) c.push_back("");
        // Only this line shows the job's own note. A model line shows the model note, joined with
        // the raw-export and record notes.
        c.push_back(j.note);
        counts();
        return c;
    }
    const ModelFigures& m = *l.model;
    // An unreadable model keeps its letter, but every figure is left blank.
    const bool f = m.readable;
    c.push_back(std::string(1, m.model));
    c.push_back(f ? std::to_string(m.volume) : "");
    c.push_back(f ? fixed(m.revenue, 2) : "");
    c.push_back(f ? fixed(m.expense, 2) : "");
    c.push_back(f ? fixed(m.profit, 2) : "");
    // No revenue: no ratio (the tables' 0 would read as the best of figures).
    c.push_back(f && m.revenue != 0 ? fixed(m.opRatio, forTable ? 3 : 4) : "");
    c.push_back(forTable ? localTime(j.delivered) : isoTime(j.delivered));
    if (!forTable) c.push_back(fileName(m.workbookPath));
    std::string note = m.note;
    // Notes are joined with "; ". For example, an empty model note and a missing raw export give
    // just "no raw export".
    if (!j.rawExport) note += std::string(note.empty() ? "" : "; ") + "no raw export";
    if (!j.recordNote.empty()) note += std::string(note.empty() ? "" : "; ") + j.recordNote;
    c.push_back(note);
    counts();
    return c;
}

// Each column is as wide as its widest cell, the header included. Columns 3 to 7 (Volume to Op
// ratio) are right-aligned and the rest left-aligned.
std::string table(const std::vector<DeliveredJob>& jobs) {
    const std::vector<std::string> head = {"Job", "Month", "Model", "Volume", "Revenue", "Expense",
                                           "Profit", "Op ratio", "Delivered", "Note", "Options"};
    std::vector<std::vector<std::string>> rows = {head};
    for (const Line& l : linesOf(jobs)) rows.push_back(cellsOf(l, true));
    std::vector<size_t> width(head.size(), 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    const std::set<size_t> right = {3, 4, 5, 6, 7};
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            if (i) line += "  ";
            const std::string pad(width[i] - r[i].size(), ' ');
            // The last cell gets no right padding. Trailing spaces left by blank last cells are
            // stripped below, so no line ends in spaces.
            line += right.count(i) ? pad + r[i] : r[i] + (i + 1 < r.size() ? pad : "");
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    // With no jobs, only the header line is printed, followed by this notice.
    if (jobs.empty()) out += "(no delivered jobs)\n";
    return out;
}

// Every row, the header included, ends in CRLF. AppendCommaText writes each row's cells.
std::string csv(const std::vector<DeliveredJob>& jobs) {
    std::string out = "job,month,model,volume,revenue,expense,profit,op_ratio,delivered,workbook,note,"
                      "options,lines_read,priced,charged_in_bid,not_rated,not_shipments\r\n";
    for (const Line& l : linesOf(jobs)) {
        AppendCommaText(out, cellsOf(l, false));
        out += "\r\n";
    }
    return out;
}

// A JSON string; bytes that are not UTF-8 are taken as Latin-1 (names are single-byte text).
std::string jsonText(const std::string& s) {
    // IsUtf8 judges the whole string at once. A single non-UTF-8 byte therefore makes every byte
    // from 0x80 up be re-encoded as Latin-1.
    const bool utf8 = workbook::IsUtf8(s);
    std::string out = "\"";
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else if (c >= 0x80 && !utf8) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Writes one object per job, not one per model. The models are nested in a "models" array, and
// "record" is null when the job has none.
std::string json(const std::vector<DeliveredJob>& jobs) {
    std::string out = "[";
    for (size_t i = 0; i < jobs.size(); ++i) {
        const DeliveredJob& j = jobs[i];
        out += i ? ",\n " : "\n ";
        out += "{\"job\": " + jsonText(j.name) + ", \"month\": " + jsonText(j.month) +
               ", \"delivered\": " + jsonText(isoTime(j.delivered)) +
               ", \"raw_export\": " + (j.rawExport ? "true" : "false") + ", \"note\": " + jsonText(j.note) +
               ", \"options\": " + jsonText(j.options) + ", \"earlier_job\": " + (j.earlierJob ? "true" : "false") +
               ", \"record_note\": " + jsonText(j.recordNote);
        if (j.record) {
            const JobRecord& r = *j.record;
            out += ", \"record\": {\"job_file\": " + jsonText(r.jobFile) + ", \"grouping\": " + jsonText(r.grouping) +
                   ", \"cost_model\": " + jsonText(r.costModel) + ", \"rated\": " + (r.rated ? "true" : "false") +
                   ", \"lines_read\": " + std::to_string(r.linesRead) + ", \"priced\": " + std::to_string(r.priced) +
                   ", \"charged_in_bid\": " + std::to_string(r.chargedInBid) +
                   ", \"not_rated\": " + std::to_string(r.notRated) +
                   ", \"not_shipments\": " + std::to_string(r.notShipments) +
                   ", \"delivered_at\": " + jsonText(r.deliveredAt) + "}";
        } else {
            out += ", \"record\": null";
        }
        out += ", \"models\": [";
        for (size_t k = 0; k < j.models.size(); ++k) {
            const ModelFigures& m = j.models[k];
            out += k ? ", " : "";
            out += "{\"model\": \"" + std::string(1, m.model) + "\", \"readable\": " + (m.readable ? "true" : "false");
            // Figures appear only for a readable model. op_ratio is null when revenue is 0,
            // matching the blank ratio in the table and CSV.
            if (m.readable)
                out += ", \"volume\": " + std::to_string(m.volume) + ", \"revenue\": " + fixed(m.revenue, 2) +
                       ", \"expense\": " + fixed(m.expense, 2) + ", \"profit\": " + fixed(m.profit, 2) +
                       ", \"op_ratio\": " + (m.revenue != 0 ? fixed(m.opRatio, 4) : std::string("null"));
            out += ", \"workbook\": " + jsonText(fileName(m.workbookPath)) + ", \"note\": " + jsonText(m.note) + "}";
        }
        out += "]}";
    }
    // An empty list prints as "[]". Otherwise the closing bracket goes on its own line.
    return out + (jobs.empty() ? "]\n" : "\n]\n");
}

// Job names are matched without regard to ASCII case.
std::string upper(const std::string& s) { return UpperAscii(s); }

// Every exit after printing passes its status through WrittenOrFailed, so a failed write to out
// can still be reported.
int written(std::ostream& out, std::ostream& err, int status) {
    return WrittenOrFailed(out, err, "tsbids report: the report", status);
}

}  // namespace

// Table is also the fallback for any value the switch does not return for.
std::string FormatReport(const std::vector<DeliveredJob>& jobs, ReportFormat format) {
    switch (format) {
        case ReportFormat::Csv: return csv(jobs);
        case ReportFormat::Json: return json(jobs);
        case ReportFormat::Table: break;
    }
    return table(jobs);
}

int RunReportCommand(const std::string& exeDir, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
    ReportFormat format = ReportFormat::Table;
    bool formatGiven = false;
    std::vector<std::string> named;
    // --help wins wherever it appears, unless a wrong option has already ended the loop.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            out << kReportUsage;
            return written(out, err, 0);
        }
        if (a == "--csv" || a == "--json") {
            // A second format option is refused even when it repeats the first, as in "--csv
            // --csv".
            if (formatGiven) {
                err << "tsbids report: give one of --csv and --json\n" << kReportUsage;
                return 2;
            }
            format = a == "--csv" ? ReportFormat::Csv : ReportFormat::Json;
            formatGiven = true;
        } else if (!a.empty() && a[0] == '-') {
            err << "tsbids report: unknown option " << a << "\n" << kReportUsage;
            return 2;
        } else {
            named.push_back(a);
        }
    }
    const std::string outputDir = core::InstalledOutputDir(exeDir);
    std::error_code ec;
    if (!std::filesystem::is_directory(outputDir, ec)) {
        err << "tsbids report: the output folder " << outputDir << " does not exist\n";
        return 1;
    }
    std::string unlisted;
    // A listing problem comes back in unlisted and ends the command with status 1 before anything
    // is printed.
    std::vector<DeliveredJob> jobs = results::ListDeliveredJobs(outputDir, &unlisted);
    if (!unlisted.empty()) {
        err << "tsbids report: " << unlisted << "\n";
        return 1;
    }
    int status = 0;
    // Named jobs are shown in the order named. A job that is missing, or that has no readable
    // model, sets status 1, but the others are still shown. A found job without readable models is
    // listed too.
    if (!named.empty()) {
        std::vector<DeliveredJob> chosen;
        for (const std::string& n : named) {
            auto it = std::find_if(jobs.begin(), jobs.end(),
                                   [&](const DeliveredJob& j) { return upper(j.name) == upper(n); });
            const bool hasResults =
                it != jobs.end() && std::any_of(it->models.begin(), it->models.end(),
                                                [](const ModelFigures& m) { return m.readable; });
            if (it == jobs.end())
                err << "tsbids report: no results for " << n << " in " << outputDir << "\n";
            else if (!hasResults)
                err << "tsbids report: no readable results for " << n << ": " << it->note << "\n";
            if (!hasResults) status = 1;
            // Case-insensitive lookup can find the same job twice, as with "abc" and "ABC". It is
            // kept only once, by its exact stored name.
            if (it != jobs.end() &&
                std::none_of(chosen.begin(), chosen.end(), [&](const DeliveredJob& j) { return j.name == it->name; }))
                chosen.push_back(*it);
        }
        jobs = std::move(chosen);
    }
    out << FormatReport(jobs, format);
    return written(out, err, status);
}
