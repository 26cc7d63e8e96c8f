#include "data/mkdata/InstallTables.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "data/mkdata/ResultLayout.h"
#include "tables/Table.h"
#include "tables/Util.h"

namespace mkdata {

namespace {

// Creates a table, appends records field by field in definition order, then builds its tags.
class TableWriter {
public:
    TableWriter(const std::string& dataDir, const std::string& name,
                const std::vector<tables::FieldDef>& fields)
        : pathNoExt_(dataDir + name), name_(name) {
        if (!tables::Table::create(pathNoExt_ + ".dbf", fields))
            throw std::runtime_error("cannot create table " + name_);
        table_ = tables::Table::open(pathNoExt_ + ".dbf");
        if (!table_) throw std::runtime_error("cannot open table " + name_);
    }

    void Add(std::initializer_list<std::string_view> values) {
        if (table_->appendStart() != 0) throw std::runtime_error("cannot append to " + name_);
        int j = 0;
        for (std::string_view value : values) {
            tables::Field* f = table_->field(j++);
            if (!f || static_cast<int>(value.size()) > f->len() || f->assign(value) != 0)
                throw std::runtime_error("value '" + std::string(value) + "' does not fit table " + name_);
        }
        if (table_->append() != 0) throw std::runtime_error("cannot append to " + name_);
    }

    // Closes the table and builds its compound index with one tag.
    void Finish(const char* tagName, const char* expression) {
        if (table_->flush() != 0) throw std::runtime_error("cannot write table " + name_);
        table_.reset();
        if (!tagName) return;
        const TagInfo tags[] = {{tagName, expression, nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        DataHandle data = OpenData();
        int rc = CreateIndex(data, pathNoExt_, tags);
        CloseData(data);
        if (rc != 0) throw std::runtime_error("cannot index table " + name_);
    }

private:
    std::string pathNoExt_;
    std::string name_;
    std::unique_ptr<tables::Table> table_;
};

void WriteTemplate(const std::string& dataDir, const std::string& name,
                   const std::vector<FieldSpec>& specs) {
    std::vector<tables::FieldDef> fields;
    for (const FieldSpec& s : specs) fields.push_back({s.name, s.type, s.len, s.dec});
    TableWriter(dataDir, name, fields).Finish(nullptr, nullptr);
}

}  // namespace

void WritePostalTable(const std::string& dataDir, const SourceData& source) {
    // Some area names list their neighbourhoods and run to 170 characters.
    TableWriter table(dataDir, "Postal",
                      {{"postal", 'C', 6}, {"slic", 'C', 5}, {"town", 'C', 200}, {"province", 'C', 2}});
    for (const Area& a : source.areas) table.Add({a.fsa + "***", a.slic, a.town, a.province});
    for (const SamplePlace& p : SamplePlaces()) {
        std::string fsa = std::string(p.postal).substr(0, 3);
        for (const Area& a : source.areas)
            if (a.fsa == fsa) table.Add({p.postal, a.slic, a.town, a.province});
    }
    table.Finish("postal", "postal");
}

void WriteUszipTable(const std::string& dataDir, const SourceData& source) {
    TableWriter table(dataDir, "Uszip", {{"zip_code", 'C', 5}, {"city_name", 'C', 30}, {"state", 'C', 2}});
    for (const Zip& z : source.zips) table.Add({z.zip, z.city, z.state});
    table.Finish("zip_code", "zip_code");
}

void WriteUSpostalTable(const std::string& dataDir, const SourceData& source) {
    TableWriter table(dataDir, "USpostal", {{"postal", 'C', 5}, {"center", 'C', 5}, {"rrdd", 'C', 2}});
    for (const Zip& z : source.zips) table.Add({z.zip, z.center, z.rrdd});
    table.Finish("ZIP", "postal");
}

void WriteCountryTable(const std::string& dataDir, const SourceData& source) {
    TableWriter table(dataDir, "Country", {{"code", 'C', 2}, {"name", 'C', 60}});
    for (const Country& c : source.countries) table.Add({c.code, c.name});
    table.Finish("code", "code");
}

void WriteSummaryTemplate(const std::string& dataDir) {
    WriteTemplate(dataDir, "TSsResults", SummaryTemplateFields());
}

void WriteGroupTemplate(const std::string& dataDir) {
    WriteTemplate(dataDir, "TSsResults1", GroupTemplateFields());
}

void WriteDetailTemplate(const std::string& dataDir) {
    WriteTemplate(dataDir, "TSResults", DetailTemplateFields());
}

}  // namespace mkdata
