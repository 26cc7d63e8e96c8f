#include "results/JobRecord.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tables/FreshFile.h"

namespace results {
namespace {

using nlohmann::json;

std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

// A figure rounded to the cent, as the tables give money.
double cents(double v) { return std::isfinite(v) ? std::round(v * 100.0) / 100.0 : 0.0; }

json ratioOrNull(const std::optional<double>& r) {
    return r && std::isfinite(*r) ? json(std::round(*r * 1e6) / 1e6) : json(nullptr);
}

// Typed reads that throw what is wrong, caught once by ParseJobRecord.
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& at(const json& o, const char* key) {
    if (!o.is_object()) throw Bad("not an object where " + std::string(key) + " is looked for");
    auto it = o.find(key);
    if (it == o.end()) throw Bad(std::string("no key ") + key);
    return *it;
}
std::string text(const json& o, const char* key) {
    const json& v = at(o, key);
    if (!v.is_string()) throw Bad(std::string(key) + " is not a text");
    return v.get<std::string>();
}
long long whole(const json& o, const char* key) {
    const json& v = at(o, key);
    if (!v.is_number_integer() && !v.is_number_unsigned()) throw Bad(std::string(key) + " is not a whole number");
    return v.get<long long>();
}
double number(const json& o, const char* key) {
    const json& v = at(o, key);
    if (!v.is_number()) throw Bad(std::string(key) + " is not a number");
    return v.get<double>();
}
std::optional<double> numberOrNull(const json& o, const char* key) {
    const json& v = at(o, key);
    if (v.is_null()) return std::nullopt;
    return number(o, key);
}
bool flag(const json& o, const char* key) {
    const json& v = at(o, key);
    if (!v.is_boolean()) throw Bad(std::string(key) + " is not true or false");
    return v.get<bool>();
}
const json& list(const json& o, const char* key) {
    const json& v = at(o, key);
    if (!v.is_array()) throw Bad(std::string(key) + " is not a list");
    return v;
}

}  // namespace

std::string JobRecordPath(const std::string& outputDir, const std::string& baseName) {
    return outputDir + baseName + ".job.json";
}

std::string IsoUtc(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string JobRecordText(const JobRecord& r) {
    json j;
    j["version"] = r.version;
    j["job_file"] = r.jobFile;
    j["month"] = r.month;
    j["options"] = {{"grouping", r.grouping}, {"cost_model", r.costModel}, {"rated", r.rated}};
    json notShip = json::array();
    for (long long n : r.firstNotShipments) notShip.push_back(n);
    json firstNotRated = json::array();
    for (const auto& [line, why] : r.firstNotRated) firstNotRated.push_back({{"line", line}, {"why", why}});
    json by = json::array();
    for (const auto& [why, n] : r.notRatedBy) by.push_back({{"why", why}, {"lines", n}});
    j["lines"] = {{"read", r.linesRead},
                  {"shipments", r.shipments},
                  {"not_shipments", r.notShipments},
                  {"first_not_shipments", notShip},
                  {"priced", r.priced},
                  {"charged_in_bid", r.chargedInBid},
                  {"not_rated", r.notRated},
                  {"first_not_rated", firstNotRated},
                  {"not_rated_by", by},
                  {"rating_ended_at_line", r.ratingEndedAtLine},
                  {"rating_ended_because", r.ratingEndedBecause}};
    j["cost_model_complete"] = r.costModelComplete;
    json models = json::array();
    for (const ModelRecord& m : r.models) {
        models.push_back({{"model", std::string(1, m.model)},
                          {"files", m.files},
                          {"volume", m.volume},
                          {"revenue", cents(m.revenue)},
                          {"expense", cents(m.expense)},
                          {"profit", cents(m.profit)},
                          {"op_ratio", ratioOrNull(m.opRatio)},
                          {"charged_revenue", cents(m.chargedRevenue)}});
    }
    j["models"] = models;
    j["claimed_at"] = r.claimedAt;
    j["delivered_at"] = r.deliveredAt;
    j["installation"] = {{"folder", r.installation}, {"host", r.host}, {"machine_id", r.machineId}};
    // Texts from the bid may hold any byte: invalid UTF-8 is replaced, never a failure.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteJobRecord(const std::string& path, const JobRecord& record, std::string& why) {
    const std::string body = JobRecordText(record);
    if (!tables::WriteNewFile(path, body.data(), body.size(), 0644)) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<JobRecord> ParseJobRecord(std::string_view body, std::string& why) {
    const json j = json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded()) {
        why = "job record is not JSON";
        return std::nullopt;
    }
    try {
        JobRecord r;
        r.version = static_cast<int>(whole(j, "version"));
        if (r.version < 1) throw Bad("version " + std::to_string(r.version) + " is not one of ours");
        r.jobFile = text(j, "job_file");
        r.month = text(j, "month");
        const json& o = at(j, "options");
        r.grouping = text(o, "grouping");
        r.costModel = text(o, "cost_model");
        r.rated = flag(o, "rated");
        const json& l = at(j, "lines");
        r.linesRead = whole(l, "read");
        r.shipments = whole(l, "shipments");
        r.notShipments = whole(l, "not_shipments");
        for (const json& n : list(l, "first_not_shipments")) {
            if (!n.is_number_integer()) throw Bad("first_not_shipments holds no line number");
            r.firstNotShipments.push_back(n.get<long long>());
        }
        r.priced = whole(l, "priced");
        r.chargedInBid = whole(l, "charged_in_bid");
        r.notRated = whole(l, "not_rated");
        for (const json& e : list(l, "first_not_rated")) r.firstNotRated.emplace_back(whole(e, "line"), text(e, "why"));
        for (const json& e : list(l, "not_rated_by")) r.notRatedBy.emplace_back(text(e, "why"), whole(e, "lines"));
        r.ratingEndedAtLine = whole(l, "rating_ended_at_line");
        r.ratingEndedBecause = text(l, "rating_ended_because");
        r.costModelComplete = flag(j, "cost_model_complete");
        for (const json& m : list(j, "models")) {
            ModelRecord mr;
            const std::string letter = text(m, "model");
            if (letter.size() != 1) throw Bad("model is not one letter");
            mr.model = letter[0];
            for (const json& f : list(m, "files")) {
                if (!f.is_string()) throw Bad("files holds no file name");
                mr.files.push_back(f.get<std::string>());
            }
            mr.volume = static_cast<long>(whole(m, "volume"));
            mr.revenue = number(m, "revenue");
            mr.expense = number(m, "expense");
            mr.profit = number(m, "profit");
            mr.opRatio = numberOrNull(m, "op_ratio");
            mr.chargedRevenue = number(m, "charged_revenue");
            r.models.push_back(std::move(mr));
        }
        r.claimedAt = text(j, "claimed_at");
        r.deliveredAt = text(j, "delivered_at");
        const json& i = at(j, "installation");
        r.installation = text(i, "folder");
        r.host = text(i, "host");
        r.machineId = text(i, "machine_id");
        return r;
    } catch (const Bad& e) {
        why = std::string("job record unreadable: ") + e.what();
    } catch (const json::exception& e) {
        why = std::string("job record unreadable: ") + e.what();
    }
    return std::nullopt;
}

std::optional<JobRecord> ReadJobRecord(const std::string& path, std::string& why) {
    why.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT) why = "job record cannot be read: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    std::ostringstream body;
    body << in.rdbuf();
    if (in.bad()) {
        why = "job record cannot be read";
        return std::nullopt;
    }
    return ParseJobRecord(body.str(), why);
}

std::string RecordNotes(const JobRecord& r) {
    std::string notes;
    auto add = [&](const std::string& n) { notes += (notes.empty() ? "" : "; ") + n; };
    if (r.notRated > 0) {
        std::string whys;
        for (const auto& [why, n] : r.notRatedBy) whys += (whys.empty() ? "" : ", ") + why;
        add(grouped(r.notRated) + " of " + grouped(r.linesRead) + " lines not rated (" + whys +
            "): their revenue is 0");
    }
    if (r.rated && r.chargedInBid > 0)
        add(grouped(r.chargedInBid) + " of " + grouped(r.linesRead) + " lines charged in the bid");
    if (r.notShipments > 0) {
        std::string first;
        for (long long n : r.firstNotShipments) first += (first.empty() ? "" : ", ") + std::to_string(n);
        add(grouped(r.notShipments) + " lines cannot be a shipment, not costed (line" +
            (r.firstNotShipments.size() == 1 ? " " : "s ") + first +
            (static_cast<size_t>(r.notShipments) > r.firstNotShipments.size() ? ", ..." : "") + ")");
    }
    if (r.ratingEndedAtLine > 0)
        add("rating ended at line " + std::to_string(r.ratingEndedAtLine) +
            (r.ratingEndedBecause.empty() ? std::string() : " (" + r.ratingEndedBecause + ")") +
            ": the bid was costed unrated");
    if (!r.costModelComplete) add("not every cost model part ran: figures are of part of the bid");
    return notes;
}

}  // namespace results
