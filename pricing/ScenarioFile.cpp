/*
 * Reads, checks, writes and saves scenario files as JSON. ParseScenario reads the text twice.
 * First a SAX pass, driven through LineCounting into LineMap, records the line of every key and
 * array element under its JSON pointer. Then a full parse produces values that Reader checks,
 * turning each failed check into a message carrying the line found for its pointer. Checks append
 * to one shared error list and reading goes on after a failure, so one call reports every problem,
 * and only an empty list yields a Scenario. ScenarioJson writes the fields back in a fixed key
 * order, and SaveScenario writes that text to a temporary file beside the target and renames it
 * into place.
 */
#include "pricing/ScenarioFile.h"

#include "pricing/Money.h"

#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace pricing {

namespace {

using nlohmann::json;

// An input iterator over the text that counts the lines it has passed, so that the events
// of the SAX pass below know the line of each key.
struct LineCounting {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    // The current character; the end iterator's pointer is only compared, never dereferenced.
    const char* p = nullptr;
    // Shared by the first and last iterators and by LineMap, so every event reads the same
    // counter.
    int* line = nullptr;
    reference operator*() const { return *p; }
    // The counter rises as a newline is stepped past, so it holds the number of the line the
    // parser is reading.
    LineCounting& operator++() {
        if (*p == '\n') ++*line;
        ++p;
        return *this;
    }
    LineCounting operator++(int) {
        LineCounting old = *this;
        ++*this;
        return old;
    }
    // Only the position is compared, so two iterators sharing a counter are equal exactly when
    // they reach the same character.
    bool operator==(const LineCounting& o) const { return p == o.p; }
    bool operator!=(const LineCounting& o) const { return p != o.p; }
};

// Records the line of every key and array element by its JSON pointer.
class LineMap : public nlohmann::json_sax<json> {
public:
    // The counter is read at each event rather than copied, since LineCounting advances it during
    // the parse.
    explicit LineMap(const int* line) : line_(line) {}
    // Pointer to line. The root itself gets no entry, because element() records nothing while the
    // stack is empty, so Reader::lineOf returns 0 for "".
    std::map<std::string, int> lines;

    // Every scalar event goes through value(), so a scalar inside an array still advances that
    // array's index and gets its line.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // element() runs before the push, so an object that is an array element is recorded under the
    // parent's path with its index; the new level starts with no key.
    bool start_object(std::size_t) override {
        element();
        stack_.push_back({false, 0, ""});
        return true;
    }
    // Keys are escaped as JSON Pointer requires, so a key with '/' or '~' cannot split or merge
    // path segments.
    bool key(string_t& k) override {
        stack_.back().key = escape(k);
        lines[path()] = *line_;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        element();
        stack_.push_back({true, 0, ""});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // The library's message starts with a bracketed id; the text after the first "] " is kept.
    // Returning false stops the parse, and the line at failure is kept for the report.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        const size_t colon = what.find("] ");
        failure = colon == std::string::npos ? what : what.substr(colon + 2);
        failureLine = *line_;
        return false;
    }
    std::string failure;
    int failureLine = 0;

private:
    // next counts the elements of an array seen so far, so the element being read has index next -
    // 1; key is the last key read in an object.
    struct Level {
        bool array;
        size_t next;
        std::string key;
    };
    static std::string escape(const std::string& k) {
        std::string out;
        for (char c : k) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        return out;
    }
    std::string path() const {
        std::string p;
        // Example: in {"a":[1,{"b":2}]}, at key "b" the stack holds key "a", an array with next 2,
        // and key "b", giving "/a/1/b".
        for (const Level& l : stack_) p += "/" + (l.array ? std::to_string(l.next > 0 ? l.next - 1 : 0) : l.key);
        return p;
    }
    // Only a level that is an array numbers its children; inside an object, key() has already
    // recorded the line.
    void element() {
        if (!stack_.empty() && stack_.back().array) {
            ++stack_.back().next;
            lines[path()] = *line_;
        }
    }
    bool value() {
        element();
        return true;
    }
    const int* line_;
    std::vector<Level> stack_;
};

// Checks values of the parsed document and phrases errors. It holds references to the line map and
// the error list, so both must outlive it.
class Reader {
public:
    Reader(const std::map<std::string, int>& lines, std::vector<std::string>& errors) : lines_(lines), errors_(errors) {}

    // 0 for a pointer the SAX pass did not record; error() then leaves out the line.
    int lineOf(const std::string& pointer) const {
        auto it = lines_.find(pointer);
        return it == lines_.end() ? 0 : it->second;
    }
    void error(const std::string& pointer, const std::string& key, const std::string& what) {
        const int line = lineOf(pointer);
        errors_.push_back((line ? "line " + std::to_string(line) + ", " : std::string()) + "key \"" + key + "\": " + what);
    }
    // The object's keys must be among allowed.
    void keys(const json& o, const std::string& at, std::initializer_list<const char*> allowed) {
        // Each unknown key is reported at its own pointer, so the line given is that of the stray
        // key.
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool known = false;
            for (const char* a : allowed) known |= it.key() == a;
            if (!known) error(at + "/" + it.key(), it.key(), "not a key of a scenario here");
        }
    }
    // An absent optional key returns true and leaves out untouched. An absent required key is
    // reported at the object's pointer and returns false. A value that is not a string returns
    // false, and out is left untouched.
    bool text(const json& o, const std::string& at, const char* key, std::string& out, bool required = false) {
        if (!o.contains(key)) {
            if (required) error(at, key, "missing");
            return !required;
        }
        if (!o[key].is_string()) {
            error(at + "/" + key, key, "must be a text");
            return false;
        }
        out = o[key].get<std::string>();
        return true;
    }
    // Integer and floating JSON numbers both pass and become doubles; anything else is reported at
    // the given pointer.
    bool number(const json& v, const std::string& at, const std::string& key, double& out) {
        if (!v.is_number()) {
            error(at, key, "must be a number");
            return false;
        }
        out = v.get<double>();
        return true;
    }

private:
    const std::map<std::string, int>& lines_;
    std::vector<std::string>& errors_;
};

}  // namespace

// With no error list from the caller a local one is used, because its emptiness still decides the
// result.
std::optional<Scenario> ParseScenario(const std::string& text, std::vector<std::string>* errorsOut) {
    std::vector<std::string> local;
    std::vector<std::string>& errors = errorsOut ? *errorsOut : local;
    // The line-counting pass first: it also says where a text is not JSON (a number beyond
    // the range of a double included, which the reader reports as out of range).
    int line = 1;
    LineMap map(&line);
    // Both iterators share the counter, which starts at 1 for the first line.
    LineCounting first{text.data(), &line}, last{text.data() + text.size(), &line};
    // Either a false return or a recorded failure counts as not JSON. The line comes from the
    // failure if parse_error ran, else from wherever the counter stopped.
    if (!json::sax_parse(first, last, &map) || !map.failure.empty()) {
        errors.push_back("line " + std::to_string(map.failureLine ? map.failureLine : line) + ": not JSON (" +
                         (map.failure.empty() ? std::string("unreadable") : map.failure) + ")");
        return std::nullopt;
    }
    json doc;
    // The document tree is built by a second parse; any exception is still turned into an error,
    // without a line.
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        errors.push_back(std::string("not JSON (") + e.what() + ")");
        return std::nullopt;
    }
    Reader r(map.lines, errors);
    Scenario s;
    if (!doc.is_object()) {
        errors.push_back("line 1: a scenario is a JSON object");
        return std::nullopt;
    }
    // Unknown top-level keys are errors, but reading goes on so the other checks are reported too.
    r.keys(doc, "", {"format", "name", "analyst", "job", "validity", "note", "weight_bands", "default_discount_pct",
                     "discounts", "minimum_charges", "solve"});
    std::string format;
    r.text(doc, "", "format", format, true);
    // The value is compared only when it is a string, so a format that is not a string gets just
    // the "must be a text" error.
    if (doc.contains("format") && doc["format"].is_string() && format != "tsbids-scenario-1")
        r.error("/format", "format", "\"" + format + "\" is not tsbids-scenario-1");
    r.text(doc, "", "name", s.name);
    r.text(doc, "", "analyst", s.analyst);
    r.text(doc, "", "job", s.job);
    r.text(doc, "", "validity", s.validity);
    r.text(doc, "", "note", s.note);
    // weight_bands is read before any list that depends on the number of bands. doc is a tree, so
    // the order of keys in the file does not matter.
    if (doc.contains("weight_bands")) {
        const json& b = doc["weight_bands"];
        if (!b.is_array()) r.error("/weight_bands", "weight_bands", "must be a list of weights");
        else
            for (size_t i = 0; i < b.size(); ++i) {
                double w = 0;
                if (r.number(b[i], "/weight_bands/" + std::to_string(i), "weight_bands", w)) {
                    // Each limit must exceed the last one kept. Example: [10, 5] reports
                    // /weight_bands/1. Entries that are not numbers are skipped, so they take no
                    // part in the ordering.
                    if (!(w > 0) || (!s.bandLimits.empty() && w <= s.bandLimits.back()))
                        r.error("/weight_bands/" + std::to_string(i), "weight_bands",
                                "band limits must be positive and ascending");
                    // The limit is kept even after an error; the error alone makes the parse fail.
                    s.bandLimits.push_back(w);
                }
            }
    }
    // The negated test also rejects any value that is not a number in range, not just values above
    // 100 or below 0.
    auto checkPct = [&](double p, const std::string& at, const std::string& key) {
        if (!(p >= 0 && p <= 100)) r.error(at, key, Fixed(p, 2) + " % is outside 0-100 %");
    };
    // Short-circuiting means the range is checked only when a number was read; otherwise
    // defaultPct keeps the Scenario's default.
    if (doc.contains("default_discount_pct") &&
        r.number(doc["default_discount_pct"], "/default_discount_pct", "default_discount_pct", s.defaultPct))
        checkPct(s.defaultPct, "/default_discount_pct", "default_discount_pct");
    // Keyed by service and lane text as written. An entry without a lane uses the empty lane,
    // which the message calls "in every lane".
    std::set<std::pair<std::string, std::string>> seen;
    if (doc.contains("discounts")) {
        const json& list = doc["discounts"];
        if (!list.is_array()) r.error("/discounts", "discounts", "must be a list of cells");
        // Testing is_array in the loop condition means a value that is not a list yields only the
        // single error above.
        for (size_t i = 0; list.is_array() && i < list.size(); ++i) {
            const std::string at = "/discounts/" + std::to_string(i);
            const json& e = list[i];
            if (!e.is_object()) {
                r.error(at, "discounts", "each entry is an object with service, lane and discount_pct");
                continue;
            }
            r.keys(e, at, {"service", "lane", "discount_pct"});
            CellDiscounts cd;
            // The element's own pointer was recorded by LineMap as an array element, so this is
            // the line where the entry starts.
            cd.line = r.lineOf(at);
            r.text(e, at, "service", cd.service, true);
            std::string lane;
            // text() returns true for an absent lane as well, so contains() keeps cd.lane unset,
            // meaning all lanes.
            if (r.text(e, at, "lane", lane) && e.contains("lane")) {
                if (auto l = LaneOfName(lane)) cd.lane = l;
                else r.error(at + "/lane", "lane", "\"" + lane + "\" is not domestic, transborder, worldwide or other");
            }
            if (!seen.insert({cd.service, lane}).second)
                r.error(at, "discounts", "\"" + cd.service + "\" " + (lane.empty() ? "in every lane" : lane) +
                                             " is given twice");
            if (!e.contains("discount_pct")) {
                r.error(at, "discount_pct", "missing");
            } else if (e["discount_pct"].is_array()) {
                const json& a = e["discount_pct"];
                for (size_t k = 0; k < a.size(); ++k) {
                    double p = 0;
                    if (r.number(a[k], at + "/discount_pct/" + std::to_string(k), "discount_pct", p)) {
                        checkPct(p, at + "/discount_pct/" + std::to_string(k), "discount_pct");
                        cd.pct.push_back(p);
                    }
                }
                if (cd.pct.size() != s.bands())
                    r.error(at + "/discount_pct", "discount_pct",
                            "gives " + std::to_string(a.size()) + " discounts for " + std::to_string(s.bands()) +
                                " weight bands");
            } else {
                // The single-number form is stored as a one-element list; ScenarioJson writes such
                // a list back as a single number.
                double p = 0;
                if (r.number(e["discount_pct"], at + "/discount_pct", "discount_pct", p)) {
                    checkPct(p, at + "/discount_pct", "discount_pct");
                    cd.pct.push_back(p);
                }
            }
            // Entries are kept even with errors; the final error check discards the whole
            // scenario.
            s.cells.push_back(std::move(cd));
        }
    }
    if (doc.contains("minimum_charges")) {
        const json& list = doc["minimum_charges"];
        if (!list.is_array()) r.error("/minimum_charges", "minimum_charges", "must be a list");
        // An empty service means the minimum for all services, and it too may appear only once.
        std::set<std::string> mins;
        for (size_t i = 0; list.is_array() && i < list.size(); ++i) {
            const std::string at = "/minimum_charges/" + std::to_string(i);
            const json& e = list[i];
            if (!e.is_object()) {
                r.error(at, "minimum_charges", "each entry is an object with per_piece and an optional service");
                continue;
            }
            r.keys(e, at, {"service", "per_piece"});
            MinimumCharge m;
            m.line = r.lineOf(at);
            r.text(e, at, "service", m.service);
            if (!e.contains("per_piece")) r.error(at, "per_piece", "missing");
            else if (r.number(e["per_piece"], at + "/per_piece", "per_piece", m.perPiece) && !(m.perPiece >= 0))
                r.error(at + "/per_piece", "per_piece", Fixed(m.perPiece, 2) + " is negative");
            if (!mins.insert(m.service).second)
                r.error(at, "minimum_charges", (m.service.empty() ? std::string("the minimum for all services")
                                                                   : "\"" + m.service + "\"") + " is given twice");
            s.minimums.push_back(std::move(m));
        }
    }
    if (doc.contains("solve")) {
        const json& o = doc["solve"];
        // Written in place; keys that are absent keep the defaults of SolveLimits.
        SolveLimits& lim = s.limits;
        if (!o.is_object()) {
            r.error("/solve", "solve", "must be an object");
        } else {
            r.keys(o, "/solve", {"least_pct", "deepest_pct", "bounds", "ceiling", "monotone_bands", "max_change_pts"});
            if (o.contains("least_pct") && r.number(o["least_pct"], "/solve/least_pct", "least_pct", lim.leastPct))
                checkPct(lim.leastPct, "/solve/least_pct", "least_pct");
            if (o.contains("deepest_pct") && r.number(o["deepest_pct"], "/solve/deepest_pct", "deepest_pct", lim.deepestPct))
                checkPct(lim.deepestPct, "/solve/deepest_pct", "deepest_pct");
            // Compared after both are read, so a default takes part when only one of the two is
            // given.
            if (lim.leastPct > lim.deepestPct) r.error("/solve/least_pct", "least_pct", "is above deepest_pct");
            double v = 0;
            // ceiling and max_change_pts share v, and each is stored even when its range check
            // fails.
            if (o.contains("ceiling") && r.number(o["ceiling"], "/solve/ceiling", "ceiling", v)) {
                if (!(v > 0)) r.error("/solve/ceiling", "ceiling", "must be an operating ratio above 0");
                lim.ceiling = v;
            }
            if (o.contains("max_change_pts") && r.number(o["max_change_pts"], "/solve/max_change_pts", "max_change_pts", v)) {
                if (!(v >= 0 && v <= 100)) r.error("/solve/max_change_pts", "max_change_pts", "must be 0-100 points");
                lim.maxChangePts = v;
            }
            if (o.contains("monotone_bands")) {
                if (!o["monotone_bands"].is_boolean()) r.error("/solve/monotone_bands", "monotone_bands", "must be true or false");
                else lim.monotoneBands = o["monotone_bands"].get<bool>();
            }
            // Each bound narrows the discounts of the cells it matches by its optional service,
            // lane and band.
            if (o.contains("bounds")) {
                const json& list = o["bounds"];
                if (!list.is_array()) r.error("/solve/bounds", "bounds", "must be a list");
                for (size_t i = 0; list.is_array() && i < list.size(); ++i) {
                    const std::string at = "/solve/bounds/" + std::to_string(i);
                    const json& e = list[i];
                    if (!e.is_object()) {
                        r.error(at, "bounds", "each entry is an object with least_pct and deepest_pct");
                        continue;
                    }
                    r.keys(e, at, {"service", "lane", "band", "least_pct", "deepest_pct"});
                    CellBound b;
                    b.line = r.lineOf(at);
                    r.text(e, at, "service", b.service);
                    std::string lane;
                    if (r.text(e, at, "lane", lane) && e.contains("lane")) {
                        if (auto l = LaneOfName(lane)) b.lane = l;
                        else r.error(at + "/lane", "lane", "\"" + lane + "\" is not domestic, transborder, worldwide or other");
                    }
                    if (e.contains("band")) {
                        // A negative or fractional band fails is_number_unsigned; an integer at or
                        // beyond the band count fails the second test.
                        if (!e["band"].is_number_unsigned() || e["band"].get<uint64_t>() >= s.bands())
                            r.error(at + "/band", "band", "must be a band number from 0 to " + std::to_string(s.bands() - 1));
                        else b.band = e["band"].get<size_t>();
                    }
                    // Unset sides default to the scenario-wide limits, which the code reads just
                    // above, before the bounds list.
                    b.leastPct = lim.leastPct;
                    b.deepestPct = lim.deepestPct;
                    if (e.contains("least_pct") && r.number(e["least_pct"], at + "/least_pct", "least_pct", b.leastPct))
                        checkPct(b.leastPct, at + "/least_pct", "least_pct");
                    if (e.contains("deepest_pct") && r.number(e["deepest_pct"], at + "/deepest_pct", "deepest_pct", b.deepestPct))
                        checkPct(b.deepestPct, at + "/deepest_pct", "deepest_pct");
                    lim.bounds.push_back(std::move(b));
                }
            }
        }
    }
    // One error anywhere fails the whole parse, and the partly filled scenario is discarded.
    if (!errors.empty()) return std::nullopt;
    return s;
}

// Binary mode passes the bytes unchanged, so the line counts match the file. With no error list, a
// failure to open just returns nullopt.
std::optional<Scenario> ReadScenarioFile(const std::string& path, std::vector<std::string>* errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errors) errors->push_back("cannot open " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::stringstream ss;
    // The whole file is read into memory before parsing.
    ss << in.rdbuf();
    return ParseScenario(ss.str(), errors);
}

// Every field but note is always written, so reading the output back gives the same scenario;
// lanes and services are written only when set.
std::string ScenarioJson(const Scenario& s) {
    using ojson = nlohmann::ordered_json;   // keys in the order a reader expects them
    ojson doc = ojson::object();
    doc["format"] = "tsbids-scenario-1";
    doc["name"] = s.name;
    doc["analyst"] = s.analyst;
    doc["job"] = s.job;
    doc["validity"] = s.validity;
    if (!s.note.empty()) doc["note"] = s.note;
    doc["weight_bands"] = s.bandLimits;
    doc["default_discount_pct"] = s.defaultPct;
    ojson cells = ojson::array();
    for (const CellDiscounts& cd : s.cells) {
        ojson e = {{"service", cd.service}};
        if (cd.lane) e["lane"] = LaneName(*cd.lane);
        // A single discount is written as a number, any other count (none included) as a list.
        if (cd.pct.size() == 1) e["discount_pct"] = cd.pct[0];
        else e["discount_pct"] = cd.pct;
        cells.push_back(e);
    }
    doc["discounts"] = cells;
    ojson mins = ojson::array();
    for (const MinimumCharge& m : s.minimums) {
        ojson e = ojson::object();
        if (!m.service.empty()) e["service"] = m.service;
        e["per_piece"] = m.perPiece;
        mins.push_back(e);
    }
    doc["minimum_charges"] = mins;
    const SolveLimits& lim = s.limits;
    // least_pct, deepest_pct and monotone_bands are always written; ceiling and max_change_pts
    // only when set.
    ojson solve = {{"least_pct", lim.leastPct}, {"deepest_pct", lim.deepestPct}, {"monotone_bands", lim.monotoneBands}};
    if (lim.ceiling) solve["ceiling"] = *lim.ceiling;
    if (lim.maxChangePts) solve["max_change_pts"] = *lim.maxChangePts;
    ojson bounds = ojson::array();
    for (const CellBound& b : lim.bounds) {
        ojson e = ojson::object();
        if (!b.service.empty()) e["service"] = b.service;
        if (b.lane) e["lane"] = LaneName(*b.lane);
        // Written whenever the optional holds a value, band 0 included.
        if (b.band) e["band"] = *b.band;
        e["least_pct"] = b.leastPct;
        e["deepest_pct"] = b.deepestPct;
        bounds.push_back(e);
    }
    solve["bounds"] = bounds;
    doc["solve"] = solve;
    // Names and services are single-byte text of the tables: replace what is not UTF-8.
    return doc.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

// Checked byte by byte, so no path separator or non-ASCII byte can appear, and a leading '.' rules
// out "." and "..".
bool ValidScenarioName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '_' || c == '.'))
            return false;
    return true;
}

std::string ScenarioPath(const std::string& outputDir, const std::string& base, const std::string& name) {
    // Plain concatenation, so outputDir must end with its own separator. Example: "out/", "Job1",
    // "Q3" gives "out/Job1Scenario_Q3.json".
    return outputDir + base + "Scenario_" + name + ".json";
}

bool SaveScenario(const Scenario& s, const std::string& outputDir, std::string* error) {
    // The name is checked first because it becomes part of the path.
    if (!ValidScenarioName(s.name)) {
        if (error) *error = "\"" + s.name + "\" is not a scenario name (letters, digits, blanks, - _ . up to 64)";
        return false;
    }
    // The job serves as the base of the file name.
    const std::string path = ScenarioPath(outputDir, s.job, s.name);
    // The process id keeps two processes saving the same scenario from sharing a temporary file;
    // it lies in the target's folder, so the rename stays on one file system.
    const std::string fresh = path + ".new" + std::to_string(::getpid());
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << ScenarioJson(s);
        // Flushing before testing the stream makes write failures visible. errno is saved before
        // remove() can change it.
        out.flush();
        if (!out) {
            const int failure = errno;
            std::remove(fresh.c_str());
            if (error) *error = "cannot write " + path + ": " + std::strerror(failure);
            return false;
        }
    }
    // The stream was closed by the end of the block above. On POSIX, rename replaces an existing
    // target in one step, so a reader sees the old file or the new one, never a partial file.
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        std::remove(fresh.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

}  // namespace pricing
