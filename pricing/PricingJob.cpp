/*
 * Loads a job's per-shipment figures, from the compact file when ReadCompactFileIfCurrent returns
 * one, else from the services table and the detail tables of models H, M and F that exist. Each
 * detail table is read on its own thread by loadTable into column vectors and a table-local list
 * of groups keyed by the row's raw service, products and zone bytes. LoadFromDetailTables then
 * merges those lists into one job-wide list keyed by service, lane and letter, and rewrites each
 * row's group index to point into it. Lanes come from LaneOfZone, so the services table must be
 * read before any detail table.
 */
#include "pricing/PricingJob.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <unordered_map>

#include "pricing/CompactFile.h"
#include "tables/Table.h"

namespace pricing {

namespace {

// Drops leading spaces and trailing spaces or NUL bytes, so "  LTR \0" gives "LTR".
std::string trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

// One table's result, filled on a worker thread; a non-empty error means the rest is not used.
struct Loaded {
    ModelRows rows;
    std::vector<Group> groups;   // local to this table
    std::string month;
    std::string error;
};

// One model's detail table. Group keys are the raw service, products and zone bytes of the
// row, so a job of a million rows looks each distinct group up once.
Loaded loadTable(const std::string& path, char model, const std::vector<ServiceZones>& services) {
    Loaded out;
    out.rows.model = model;
    out.rows.path = path;
    std::unique_ptr<tables::Table> t = tables::Table::open(path, nullptr, true, false);
    if (!t) {
        out.error = "cannot open " + path;
        return out;
    }
    // Only the first eight fields are required; mth may be missing, and the month is then left
    // empty.
    const char* names[] = {"service", "products", "zone", "vol", "g_rev", "revenue", "wgt", "expense", "mth"};
    tables::Field* f[9];
    for (int i = 0; i < 9; ++i) {
        f[i] = t->field(names[i]);
        if (!f[i] && i < 8) {
            out.error = path + " has no field " + names[i] + ": not a detail table of results";
            return out;
        }
    }
    // A negative record count is taken as zero before the vectors are reserved.
    const size_t n = static_cast<size_t>(std::max(0L, t->recCount()));
    ModelRows& r = out.rows;
    r.gross.reserve(n);
    r.net.reserve(n);
    r.expense.reserve(n);
    r.weight.reserve(n);
    r.pieces.reserve(n);
    r.group.reserve(n);
    // Maps the concatenated raw bytes of a row to its local group index, so each distinct group is
    // trimmed and given a lane only once.
    std::unordered_map<std::string, uint16_t> keys;
    std::string key;
    // Reads until skip fails or the cursor leaves the records; deleted records are skipped, so row
    // positions count kept records only.
    for (int rc = t->top(); rc == 0 && t->onRecord(); rc = t->skip(1)) {
        if (t->deleted()) continue;
        key.assign(f[0]->raw());
        key.append(f[1]->raw());
        key.append(f[2]->raw());
        auto it = keys.find(key);
        if (it == keys.end()) {
            // Indexes are uint16_t, so at most 65535 groups (indexes 0 to 65534) are accepted
            // before the load fails.
            if (out.groups.size() >= 65535) {
                out.error = path + " holds more than 65535 groups of service, lane and product";
                return out;
            }
            Group g;
            g.service = trimmed(f[0]->raw());
            // Only products that trim to "LTR" count as letters; any other value is a package.
            g.letter = trimmed(f[1]->raw()) == "LTR";
            g.lane = LaneOfZone(trimmed(f[2]->raw()), g.letter, services);
            it = keys.emplace(key, static_cast<uint16_t>(out.groups.size())).first;
            out.groups.push_back(std::move(g));
        }
        // Taken from the first kept record whose mth is not blank; later records are not compared
        // with it.
        if (out.month.empty() && f[8]) out.month = trimmed(f[8]->raw());
        const long pieces = f[3]->integer();
        const double gross = f[4]->number();
        const double wgt = f[6]->number();
        // A gross of exactly zero marks the row unrated; its position is taken before the push, so
        // it is this row's 0-based index.
        if (gross == 0.0) r.unrated.push_back(static_cast<uint32_t>(r.gross.size()));
        r.gross.push_back(gross);
        r.net.push_back(f[5]->number());
        r.expense.push_back(f[7]->number());
        r.pieces.push_back(static_cast<int32_t>(pieces));
        // Stores weight per piece, e.g. weight 12 over 3 pieces gives 4; with zero or negative
        // pieces the row's weight is kept whole.
        r.weight.push_back(static_cast<float>(pieces > 0 ? wgt / static_cast<double>(pieces) : wgt));
        r.group.push_back(it->second);
    }
    return out;
}

}  // namespace

// Other, and any value outside the enum, is named "other".
const char* LaneName(Lane lane) {
    switch (lane) {
        case Lane::Domestic: return "domestic";
        case Lane::Transborder: return "transborder";
        case Lane::Worldwide: return "worldwide";
        case Lane::Other: break;
    }
    return "other";
}

// Accepts the four full names and the market letters D, S and I; "other" has no letter.
std::optional<Lane> LaneOfName(const std::string& name) {
    for (int i = 0; i < kLanes; ++i)
        if (name == LaneName(static_cast<Lane>(i))) return static_cast<Lane>(i);
    if (name == "D") return Lane::Domestic;
    if (name == "S") return Lane::Transborder;
    if (name == "I") return Lane::Worldwide;
    return std::nullopt;
}

// Records with szone 0 are passed over like deleted ones; the market is the first character of the
// text, 0 when empty.
std::optional<std::vector<ServiceZones>> ReadServiceZones(const std::string& path, std::string* error) {
    std::unique_ptr<tables::Table> t = tables::Table::open(path, nullptr, true, false);
    if (!t) {
        if (error) *error = "cannot open the services table " + path;
        return std::nullopt;
    }
    tables::Field* szone = t->field("szone");
    tables::Field* ezone = t->field("ezone");
    tables::Field* letter = t->field("letter");
    tables::Field* market = t->field("market");
    if (!szone || !ezone || !letter || !market) {
        if (error) *error = path + " lacks szone, ezone, letter or market";
        return std::nullopt;
    }
    std::vector<ServiceZones> out;
    for (int rc = t->top(); rc == 0 && t->onRecord(); rc = t->skip(1)) {
        if (t->deleted() || szone->integer() == 0) continue;
        ServiceZones s;
        s.szone = szone->integer();
        s.ezone = ezone->integer();
        s.letter = letter->logical();
        const std::string m = market->text();
        s.market = m.empty() ? 0 : m[0];
        out.push_back(s);
    }
    return out;
}

Lane LaneOfZone(const std::string& zone, bool letter, const std::vector<ServiceZones>& services) {
    char* end = nullptr;
    const long z = std::strtol(zone.c_str(), &end, 10);
    if (zone.empty() || *end != '\0') return Lane::Other;
    for (const ServiceZones& s : services)
        if (s.letter == letter && s.szone <= z && z <= s.ezone) {
            if (s.market == 'D') return Lane::Domestic;
            if (s.market == 'S') return Lane::Transborder;
            if (s.market == 'I') return Lane::Worldwide;
            return Lane::Other;
        }
    return Lane::Other;
}

// Linear search; nullptr when that model was not delivered.
const ModelRows* PricingJob::model(char letter) const {
    for (const ModelRows& m : models)
        if (m.model == letter) return &m;
    return nullptr;
}

std::optional<PricingJob> LoadFromDetailTables(const std::string& outputDir, const std::string& base,
                                               const std::vector<ServiceZones>& services, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<std::pair<char, std::string>> paths;
    // Looks for outputDir + base + model + "I.dbf", so models keep the order H, M, F and missing
    // files are simply left out.
    for (char m : {'H', 'M', 'F'}) {
        const std::string p = outputDir + base + m + "I.dbf";
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) paths.emplace_back(m, p);
    }
    if (paths.empty()) {
        if (error)
            *error = "no per-shipment figures for " + base + " in " + outputDir + " (no detail table " + base +
                     "HI.dbf, " + base + "MI.dbf or " + base + "FI.dbf)";
        return std::nullopt;
    }
    // Each thread writes only its own slot; paths and services are only read, and all threads are
    // joined before any result is looked at.
    std::vector<Loaded> loaded(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] { loaded[i] = loadTable(paths[i].second, paths[i].first, services); });
    for (std::thread& th : threads) th.join();

    PricingJob job;
    job.name = base;
    // Keyed by service, lane and letter, not raw bytes, so rows of different zones in the same
    // lane share one group.
    std::map<std::tuple<std::string, int, bool>, uint16_t> global;
    for (Loaded& l : loaded) {
        // The first failing table in H, M, F order fails the whole load; tables already merged are
        // discarded.
        if (!l.error.empty()) {
            if (error) *error = l.error;
            return std::nullopt;
        }
        // The month of the first model that has one.
        if (job.month.empty()) job.month = l.month;
        std::vector<uint16_t> remap(l.groups.size());
        for (size_t g = 0; g < l.groups.size(); ++g) {
            const Group& gr = l.groups[g];
            auto key = std::make_tuple(gr.service, static_cast<int>(gr.lane), gr.letter);
            auto it = global.find(key);
            if (it == global.end()) {
                it = global.emplace(key, static_cast<uint16_t>(job.groups.size())).first;
                job.groups.push_back(gr);
            }
            remap[g] = it->second;
        }
        // Rows are remapped to job-wide indexes before being moved into the job.
        for (uint16_t& g : l.rows.group) g = remap[g];
        job.models.push_back(std::move(l.rows));
    }
    return job;
}

std::optional<PricingJob> LoadPricingJob(const std::string& outputDir, const std::string& base,
                                         const std::string& servicesPath, std::string* error) {
    std::string passedOver;
    // A current compact file is returned as is, and the services table is not read; otherwise
    // passedOver may hold why it was set aside, which is kept in the job's note.
    if (std::optional<PricingJob> compact = ReadCompactFileIfCurrent(outputDir, base, &passedOver)) return compact;
    std::optional<std::vector<ServiceZones>> services = ReadServiceZones(servicesPath, error);
    if (!services) return std::nullopt;
    std::optional<PricingJob> job = LoadFromDetailTables(outputDir, base, *services, error);
    if (job && !passedOver.empty()) job->note = passedOver + "; read from the detail tables";
    return job;
}

}  // namespace pricing
