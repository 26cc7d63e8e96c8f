#include "engines/rator/RatorTables.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "tables/PathCase.h"
#include "tables/Table.h"
#include "tables/Util.h"

namespace qr {

namespace {

using tables::FieldDef;
using tables::Table;

std::string Dir(const std::string& d) {
    if (d.empty()) return d;
    return d.back() == '/' ? d : d + '/';
}

std::string MarketText(char m) { return std::string(1, m); }

// One table: its fields, its index tags, and how a row is written and read.
struct TableSpec {
    std::string name;
    std::vector<FieldDef> fields;
    std::vector<TagInfo> tags;   // without the terminating entry
};

const FieldDef kLat{"lat", 'N', 9, 4};
const FieldDef kLon{"lon", 'N', 10, 4};

const TableSpec& Spec(int i) {
    static const std::vector<TableSpec> specs = {
        {"QrFsa", {{"fsa", 'C', 3, 0}, {"city", 'C', 170, 0}, {"prov", 'C', 2, 0}, kLat, kLon,
                   {"term", 'N', 5, 0}, {"term_km", 'N', 5, 0}},
         {{"FSA", "fsa", nullptr, 0, 0}}},
        {"QrZip", {{"zip", 'C', 5, 0}, {"city", 'C', 40, 0}, {"state", 'C', 2, 0}, kLat, kLon,
                   {"term", 'N', 5, 0}, {"term_km", 'N', 5, 0}},
         {{"ZIP", "zip", nullptr, 0, 0}}},
        {"QrTerm", {{"number", 'N', 5, 0}, {"name", 'C', 30, 0}, {"country", 'C', 2, 0},
                    {"region", 'C', 2, 0}, kLat, kLon},
         {{"NUMBER", "number", nullptr, 0, 0}}},
        {"QrBands", {{"market", 'C', 1, 0}, {"band", 'N', 2, 0}, {"max_km", 'N', 6, 0}},
         {{"BAND", "market+str(band,2)", nullptr, 0, 0}}},
        {"QrCntry", {{"code", 'C', 2, 0}, {"name", 'C', 60, 0}, {"wwgroup", 'N', 2, 0}},
         {{"CODE", "code", nullptr, 0, 0}}},
        {"QrRates", {{"market", 'C', 1, 0}, {"level", 'N', 2, 0}, {"zone", 'N', 2, 0},
                     {"wbreak", 'N', 5, 0}, {"rate", 'N', 9, 2}, {"perlb", 'N', 7, 2}},
         {{"RATE", "market+str(level,2)+str(zone,2)+str(wbreak,5)", nullptr, 0, 0}}},
        {"QrLetter", {{"market", 'C', 1, 0}, {"level", 'N', 2, 0}, {"zone", 'N', 2, 0},
                      {"rate", 'N', 8, 2}},
         {{"LETTER", "market+str(level,2)+str(zone,2)", nullptr, 0, 0}}},
        {"QrSingle", {{"market", 'C', 1, 0}, {"level", 'N', 2, 0}, {"max_wt", 'N', 5, 0},
                      {"rate", 'N', 8, 2}},
         {{"SINGLE", "market+str(level,2)", nullptr, 0, 0}}},
        {"QrFuel", {{"market", 'C', 1, 0}, {"level", 'N', 2, 0}, {"fuel_pct", 'N', 6, 2}},
         {{"FUEL", "market+str(level,2)", nullptr, 0, 0}}},
        {"QrEArea", {{"market", 'C', 1, 0}, {"min_km", 'N', 5, 0}, {"amount", 'N', 4, 0}},
         {{"EAREA", "market+str(min_km,5)", nullptr, 0, 0}}},
        {"TSServices", {{"szone", 'N', 3, 0}, {"ezone", 'N', 3, 0}, {"svc_abbr", 'C', 5, 0},
                        {"svc_code", 'N', 4, 0}, {"svc_level", 'N', 2, 0}, {"service", 'C', 36, 0},
                        {"letter", 'L', 1, 0}, {"market", 'C', 1, 0}},
         {}},
    };
    return specs[i];
}

enum { kFsa, kZip, kTerm, kBands, kCntry, kRates, kLetter, kSingle, kFuel, kEArea, kServices, kSpecs };

std::vector<TagInfo> TagList(const TableSpec& s) {
    std::vector<TagInfo> tags = s.tags;
    tags.push_back({nullptr, nullptr, nullptr, 0, 0});
    return tags;
}

// Writes one table: create, append every row, close, build its index.
class Writer {
public:
    Writer(const std::string& dir, const TableSpec& spec, std::string& error)
        : spec_(spec), path_(dir + spec.name), error_(error) {
        if (!Table::create(path_ + ".dbf", spec.fields)) { fail("cannot create "); return; }
        table_ = Table::open(path_ + ".dbf");
        if (!table_) { fail("cannot open "); return; }
        for (const FieldDef& f : spec.fields) fields_.push_back(table_->field(f.name));
    }
    bool ok() const { return table_ && !failed_; }
    void begin() { if (ok() && table_->appendStart() != 0) fail("cannot append to "); }
    void set(int i, const std::string& v) { if (ok() && fields_[i]->assign(v) != 0) fail("cannot write "); }
    void set(int i, double v) { if (ok() && fields_[i]->assignDouble(v) != 0) fail("cannot write "); }
    void end() { if (ok() && table_->append() != 0) fail("cannot append to "); }
    bool finish() {
        if (!ok()) return false;
        if (table_->flush() != 0) { fail("cannot write "); return false; }
        table_.reset();
        if (spec_.tags.empty()) return true;
        DataHandle data = OpenData();
        std::vector<TagInfo> tags = TagList(spec_);
        int rc = CreateIndex(data, path_, tags.data());
        CloseData(data);
        if (rc != 0) { fail("cannot index "); return false; }
        return true;
    }

private:
    void fail(const char* what) {
        if (!failed_) error_ = what + path_;
        failed_ = true;
    }
    const TableSpec& spec_;
    std::string path_;
    std::string& error_;
    std::unique_ptr<Table> table_;
    std::vector<tables::Field*> fields_;
    bool failed_ = false;
};

template <class Row, class Fill>
bool WriteRows(const std::string& dir, int spec, const std::vector<Row>& rows, std::string& error, Fill fill) {
    Writer w(dir, Spec(spec), error);
    for (const Row& r : rows) {
        if (!w.ok()) break;
        w.begin();
        fill(w, r);
        w.end();
    }
    return w.finish();
}

// Reads every undeleted record of one table through the given field handles.
bool ReadRows(const std::string& dir, int spec, std::string& error,
              const std::function<void(const std::vector<tables::Field*>&)>& row) {
    const TableSpec& s = Spec(spec);
    std::unique_ptr<Table> t = Table::open(dir + s.name);
    if (!t) { error = "cannot open " + dir + s.name; return false; }
    std::vector<tables::Field*> f;
    for (const FieldDef& def : s.fields) {
        tables::Field* field = t->field(def.name);
        if (!field) { error = "no field " + def.name + " in " + dir + s.name; return false; }
        f.push_back(field);
    }
    for (int rc = t->top(); rc == 0 && t->onRecord(); rc = t->skip(1))
        if (!t->deleted()) row(f);
    return true;
}

char FirstChar(const tables::Field* f) {
    std::string_view raw = f->raw();
    return raw.empty() ? ' ' : raw[0];
}

}  // namespace

const std::vector<std::string>& RatorTableNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < kServices; ++i) n.push_back(Spec(i).name);
        return n;
    }();
    return names;
}

bool WriteTariffTables(const TariffRows& rows, const std::string& dataDir, std::string& error) {
    const std::string dir = Dir(dataDir);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    auto places = [](Writer& w, const PlaceRow& p) {
        w.set(0, p.key); w.set(1, p.city); w.set(2, p.region); w.set(3, p.lat); w.set(4, p.lon);
        w.set(5, p.term); w.set(6, p.termKm);
    };
    return WriteRows(dir, kFsa, rows.fsas, error, places) &&
           WriteRows(dir, kZip, rows.zips, error, places) &&
           WriteRows(dir, kTerm, rows.terminals, error, [](Writer& w, const TerminalRow& t) {
               w.set(0, t.number); w.set(1, t.name); w.set(2, t.country); w.set(3, t.region);
               w.set(4, t.lat); w.set(5, t.lon);
           }) &&
           WriteRows(dir, kBands, rows.bands, error, [](Writer& w, const BandRow& b) {
               w.set(0, MarketText(b.market)); w.set(1, b.band); w.set(2, b.maxKm);
           }) &&
           WriteRows(dir, kCntry, rows.countries, error, [](Writer& w, const CountryRow& c) {
               w.set(0, c.code); w.set(1, c.name); w.set(2, c.group);
           }) &&
           WriteRows(dir, kRates, rows.rates, error, [](Writer& w, const RateRow& r) {
               w.set(0, MarketText(r.market)); w.set(1, r.level); w.set(2, r.zone); w.set(3, r.wbreak);
               w.set(4, r.rate); w.set(5, r.perLb);
           }) &&
           WriteRows(dir, kLetter, rows.letters, error, [](Writer& w, const LetterRow& r) {
               w.set(0, MarketText(r.market)); w.set(1, r.level); w.set(2, r.zone); w.set(3, r.rate);
           }) &&
           WriteRows(dir, kSingle, rows.singles, error, [](Writer& w, const SingleRow& r) {
               w.set(0, MarketText(r.market)); w.set(1, r.level); w.set(2, r.maxWt); w.set(3, r.rate);
           }) &&
           WriteRows(dir, kFuel, rows.fuel, error, [](Writer& w, const FuelRow& r) {
               w.set(0, MarketText(r.market)); w.set(1, r.level); w.set(2, r.pct);
           }) &&
           WriteRows(dir, kEArea, rows.earea, error, [](Writer& w, const EAreaRow& r) {
               w.set(0, MarketText(r.market)); w.set(1, r.minKm); w.set(2, r.amount);
           }) &&
           WriteRows(dir, kServices, rows.services, error, [](Writer& w, const ServiceRecord& s) {
               w.set(0, s.szone); w.set(1, s.ezone); w.set(2, s.abbr); w.set(3, s.code);
               w.set(4, s.level); w.set(5, s.name); w.set(6, std::string(s.letter ? "T" : "F"));
               w.set(7, MarketText(s.market));
           });
}

bool ReadRatorTables(const std::string& dataDir, TariffRows& rows, std::string& error) {
    const std::string dir = Dir(dataDir);
    rows = TariffRows{};
    auto places = [](std::vector<PlaceRow>& out) {
        return [&out](const std::vector<tables::Field*>& f) {
            PlaceRow p;
            p.key = f[0]->text(); p.city = f[1]->text(); p.region = f[2]->text();
            p.lat = f[3]->number(); p.lon = f[4]->number();
            p.term = static_cast<int>(f[5]->integer()); p.termKm = static_cast<int>(f[6]->integer());
            out.push_back(std::move(p));
        };
    };
    auto num = [](const tables::Field* f) { return static_cast<int>(f->integer()); };
    return ReadRows(dir, kFsa, error, places(rows.fsas)) &&
           ReadRows(dir, kZip, error, places(rows.zips)) &&
           ReadRows(dir, kTerm, error, [&](const std::vector<tables::Field*>& f) {
               rows.terminals.push_back({num(f[0]), f[1]->text(), f[2]->text(), f[3]->text(),
                                         f[4]->number(), f[5]->number()});
           }) &&
           ReadRows(dir, kBands, error, [&](const std::vector<tables::Field*>& f) {
               rows.bands.push_back({FirstChar(f[0]), num(f[1]), num(f[2])});
           }) &&
           ReadRows(dir, kCntry, error, [&](const std::vector<tables::Field*>& f) {
               rows.countries.push_back({f[0]->text(), f[1]->text(), num(f[2])});
           }) &&
           ReadRows(dir, kRates, error, [&](const std::vector<tables::Field*>& f) {
               rows.rates.push_back({FirstChar(f[0]), num(f[1]), num(f[2]), num(f[3]), f[4]->number(),
                                     f[5]->number()});
           }) &&
           ReadRows(dir, kLetter, error, [&](const std::vector<tables::Field*>& f) {
               rows.letters.push_back({FirstChar(f[0]), num(f[1]), num(f[2]), f[3]->number()});
           }) &&
           ReadRows(dir, kSingle, error, [&](const std::vector<tables::Field*>& f) {
               rows.singles.push_back({FirstChar(f[0]), num(f[1]), num(f[2]), f[3]->number()});
           }) &&
           ReadRows(dir, kFuel, error, [&](const std::vector<tables::Field*>& f) {
               rows.fuel.push_back({FirstChar(f[0]), num(f[1]), f[2]->number()});
           }) &&
           ReadRows(dir, kEArea, error, [&](const std::vector<tables::Field*>& f) {
               rows.earea.push_back({FirstChar(f[0]), num(f[1]), num(f[2])});
           }) &&
           ReadRows(dir, kServices, error, [&](const std::vector<tables::Field*>& f) {
               ServiceRecord s;
               s.szone = num(f[0]);
               if (s.szone == 0) return;
               s.ezone = num(f[1]); s.abbr = f[2]->text(); s.code = num(f[3]); s.level = num(f[4]);
               s.name = f[5]->text(); s.letter = f[6]->logical(); s.market = FirstChar(f[7]);
               rows.services.push_back(std::move(s));
           });
}

bool CheckRatorIndexes(const std::string& dataDir) {
    const std::string dir = Dir(dataDir);
    DataHandle data = OpenData();
    bool ok = true;
    for (int i = 0; i < kServices; ++i) {
        const TableSpec& s = Spec(i);
        const std::string path = dir + s.name;
        if (!tables::fileExistsNoCase(path + ".dbf")) continue;
        std::vector<TagInfo> tags = TagList(s);
        int rc = tables::fileExistsNoCase(path + ".cdx") ? CheckForTag(data, path, tags.data())
                                                          : CreateIndex(data, path, tags.data());
        ok = ok && rc == 0;
    }
    CloseData(data);
    return ok;
}

}  // namespace qr

bool WriteRatorTables(const std::string& sourcesDir, const std::string& dataDir, std::string& error) {
    try {
        qr::TariffRows rows;
        return qr::BuildTariff(sourcesDir, rows, error) && qr::WriteTariffTables(rows, dataDir, error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
