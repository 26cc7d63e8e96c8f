#include "results/ResultsListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "tables/Handles.h"
#include "tables/Table.h"

namespace fs = std::filesystem;

namespace results {

namespace {

const char kModels[] = {'H', 'M', 'F'};

int modelIndex(char c) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'H': return 0;
        case 'M': return 1;
        case 'F': return 2;
    }
    return -1;
}

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// What the folder holds of one job.
struct Found {
    bool raw = false;
    std::string summary[3], detail[3], workbook[3];
    std::time_t newest = 0;
    long newestNanos = 0;
};

// Reports of the table layer go into the notes, not to the log, while this lives.
class HeldReports {
public:
    HeldReports() { tables::holdReports(&held_); }
    ~HeldReports() { tables::holdReports(nullptr); }
    std::string last() const { return held_.empty() ? std::string() : held_.back(); }
    const std::vector<std::string>& all() const { return held_; }

private:
    std::vector<std::string> held_;
};

struct SummaryFields {
    tables::Field *mth = nullptr, *products = nullptr, *zone = nullptr, *service = nullptr,
                  *vol = nullptr, *revenue = nullptr, *expense = nullptr;
};

// Opens a summary table and takes the fields the figures need; nullptr with why. A table
// that opens with reports (one cut short: fewer records than its header counts) is read as
// far as it goes, and why says so.
std::unique_ptr<tables::Table> openSummary(const std::string& path, SummaryFields& f,
                                           std::string& why) {
    HeldReports held;
    // Rows are read in record order: no index is needed, and looking for one reads the folder.
    std::unique_ptr<tables::Table> t = tables::Table::open(path, nullptr, true, false);
    if (!t) {
        const std::string reason = held.last();
        why = "summary table cannot be read" + (reason.empty() ? std::string() : ": " + reason);
        return nullptr;
    }
    for (const std::string& report : held.all()) {
        if (!why.empty()) why += "; ";
        why += "summary table read in part: " + report;
    }
    f.mth = t->field("mth");
    f.products = t->field("products");
    f.zone = t->field("zone");
    f.service = t->field("service");
    f.vol = t->field("vol");
    f.revenue = t->field("revenue");
    f.expense = t->field("expense");
    for (auto [field, name] : {std::pair{f.vol, "vol"}, {f.revenue, "revenue"}, {f.expense, "expense"}})
        if (!field) {
            why = std::string("summary table has no field ") + name;
            return nullptr;
        }
    return t;
}

// Walks the live rows; false with why when the file could not be read to its end.
template <class F>
bool eachRow(tables::Table& t, F&& f, std::string& why) {
    HeldReports held;
    int rc = t.top();
    for (; rc == tables::r4success; rc = t.skip(1))
        if (!t.deleted()) f();
    if (rc == tables::r4error || !held.last().empty()) {
        why = "summary table cannot be read to its end" +
              (held.last().empty() ? std::string() : ": " + held.last());
        return false;
    }
    return true;
}

}  // namespace

ModelFigures ReadModelFigures(char model, const std::string& summaryPath, std::string& month) {
    ModelFigures m;
    m.model = model;
    m.summaryPath = summaryPath;
    SummaryFields f;
    std::unique_ptr<tables::Table> t = openSummary(summaryPath, f, m.note);
    if (!t) return m;
    long volume = 0;
    double revenue = 0, expense = 0;
    const bool whole = eachRow(*t, [&] {
        const long v = f.vol->integer();
        volume += v;
        revenue += f.revenue->number() * static_cast<double>(v);
        expense += f.expense->number() * static_cast<double>(v);
        if (month.empty() && f.mth) month = f.mth->text();
    }, m.note);
    if (!whole) return m;
    m.readable = true;
    m.volume = volume;
    m.revenue = revenue;
    m.expense = expense;
    m.profit = revenue - expense;
    m.opRatio = OperatingRatio(revenue, expense);
    return m;
}

namespace {

void addNote(std::string& notes, const std::string& note) {
    if (note.empty()) return;
    if (!notes.empty()) notes += "; ";
    notes += note;
}

}  // namespace

std::string OptionsText(const JobRecord& r) {
    std::string text = "grouping " + (r.grouping.empty() ? std::string("none") : r.grouping);
    text += ", model " + (r.costModel.empty() ? std::string("?") : r.costModel);
    text += r.rated ? ", rated" : ", not rated";
    return text;
}

double OperatingRatio(double revenue, double expense) { return revenue == 0 ? 0.0 : expense / revenue; }

std::vector<DeliveredJob> ListDeliveredJobs(const std::string& outputDir, std::string* error) {
    if (error) error->clear();
    std::map<std::string, Found> found;
    std::error_code ec;
    fs::directory_iterator it(outputDir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        Found* job = nullptr;
        if (endsWithNoCase(name, "Raw.csv") && name.size() > 7) {
            job = &found[name.substr(0, name.size() - 7)];
            job->raw = true;
        } else if (endsWithNoCase(name, "R1.xls") && name.size() > 7) {
            const int x = modelIndex(name[name.size() - 7]);
            if (x < 0) continue;
            job = &found[name.substr(0, name.size() - 7)];
            job->workbook[x] = it->path().string();
        } else if (endsWithNoCase(name, ".dbf") && name.size() > 5) {
            const std::string stem = name.substr(0, name.size() - 4);
            // Details end in X + "I", summaries in X: the two never meet.
            if (std::toupper(static_cast<unsigned char>(stem.back())) == 'I' && stem.size() > 2 &&
                modelIndex(stem[stem.size() - 2]) >= 0) {
                job = &found[stem.substr(0, stem.size() - 2)];
                job->detail[modelIndex(stem[stem.size() - 2])] = it->path().string();
            } else if (modelIndex(stem.back()) >= 0) {
                job = &found[stem.substr(0, stem.size() - 1)];
                job->summary[modelIndex(stem.back())] = it->path().string();
            } else {
                continue;
            }
        } else {
            continue;
        }
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 &&
            std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > std::pair(job->newest, job->newestNanos)) {
            job->newest = st.st_mtim.tv_sec;
            job->newestNanos = st.st_mtim.tv_nsec;
        }
    }

    std::vector<DeliveredJob> jobs;
    if (ec) {
        if (error) *error = "the output folder " + outputDir + " cannot be read: " + ec.message();
        return jobs;
    }
    for (auto& [name, f] : found) {
        std::string recordWhy;
        std::optional<JobRecord> record = ReadJobRecord(JobRecordPath(
            outputDir.empty() || outputDir.back() == '/' ? outputDir : outputDir + "/", name), recordWhy);
        const bool anySummary = std::any_of(std::begin(f.summary), std::end(f.summary),
                                            [](const std::string& s) { return !s.empty(); });
        if (!anySummary && !f.raw) continue;   // a detail or workbook alone is no delivered job
        DeliveredJob job, earlier;
        job.name = earlier.name = name;
        job.delivered = f.newest;
        job.deliveredNanos = f.newestNanos;
        job.rawExport = f.raw;
        earlier.earlierJob = true;
        for (int x = 0; x < 3; ++x) {
            const char letter = kModels[x];
            if (f.summary[x].empty()) {
                if (!f.detail[x].empty() || !f.workbook[x].empty())
                    addNote(job.note, std::string(1, letter) + ": no summary table");
                continue;
            }
            std::string month;
            ModelFigures m = ReadModelFigures(letter, f.summary[x], month);
            m.workbookPath = f.workbook[x];
            if (m.workbookPath.empty()) addNote(m.note, "no workbook");
            // With a record, a model it does not name, or of another month, is another job's.
            const bool ofRecord =
                !record || (std::any_of(record->models.begin(), record->models.end(),
                                        [&](const ModelRecord& r) { return r.model == letter; }) &&
                            (month.empty() || record->month.empty() || month == record->month));
            DeliveredJob& into = ofRecord ? job : earlier;
            if (into.month.empty()) into.month = month;
            addNote(into.note, m.note.empty() ? std::string() : std::string(1, letter) + ": " + m.note);
            if (!ofRecord) {
                struct stat st {};
                if (::stat(m.summaryPath.c_str(), &st) == 0 &&
                    std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > std::pair(earlier.delivered, earlier.deliveredNanos)) {
                    earlier.delivered = st.st_mtim.tv_sec;
                    earlier.deliveredNanos = st.st_mtim.tv_nsec;
                }
            }
            into.models.push_back(std::move(m));
        }
        if (!anySummary) addNote(job.note, "no result tables");
        auto noRevenue = [](const DeliveredJob& j) {
            for (const ModelFigures& m : j.models)
                if (m.readable && m.revenue == 0) return true;
            return false;
        };
        if (record) {
            if (job.month.empty()) job.month = record->month;
            job.options = OptionsText(*record);
            addNote(job.recordNote, RecordNotes(*record));
            job.record = std::move(record);
        } else {
            addNote(job.recordNote, recordWhy.empty() ? "no job record (delivered before records were kept)" : recordWhy);
        }
        if (noRevenue(job)) addNote(job.recordNote, "not rated: no revenue");
        addNote(job.note, job.recordNote);
        jobs.push_back(std::move(job));
        if (!earlier.models.empty()) {
            addNote(earlier.recordNote, "from an earlier job");
            if (noRevenue(earlier)) addNote(earlier.recordNote, "not rated: no revenue");
            addNote(earlier.note, earlier.recordNote);
            jobs.push_back(std::move(earlier));
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const DeliveredJob& a, const DeliveredJob& b) {
        return std::pair(a.delivered, a.deliveredNanos) > std::pair(b.delivered, b.deliveredNanos);
    });
    return jobs;
}

std::optional<std::vector<GroupFigures>> ReadGroups(const std::string& summaryPath, std::string* error) {
    SummaryFields f;
    std::string why;
    std::unique_ptr<tables::Table> t = openSummary(summaryPath, f, why);
    std::vector<GroupFigures> groups;
    if (t && !eachRow(*t, [&] {
            GroupFigures g;
            if (f.products) g.products = f.products->text();
            if (f.zone) g.zone = f.zone->text();
            if (f.service) g.service = f.service->text();
            g.volume = f.vol->integer();
            g.revenue = f.revenue->number() * static_cast<double>(g.volume);
            g.expense = f.expense->number() * static_cast<double>(g.volume);
            g.opRatio = OperatingRatio(g.revenue, g.expense);
            groups.push_back(std::move(g));
        }, why))
        t.reset();
    if (!t) {
        if (error) *error = why;
        return std::nullopt;
    }
    auto zoneNumber = [](const std::string& z, long& n) {
        char* end = nullptr;
        n = std::strtol(z.c_str(), &end, 10);
        return !z.empty() && end && *end == '\0';
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const GroupFigures& a, const GroupFigures& b) {
        if (a.products != b.products) return a.products > b.products;   // packages, then letters
        long na, nb;
        if (zoneNumber(a.zone, na) && zoneNumber(b.zone, nb)) return na < nb;
        return a.zone < b.zone;
    });
    return groups;
}

}  // namespace results
