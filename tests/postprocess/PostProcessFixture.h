#pragma once
// Post-processing tests: a program folder whose Data/ comes from a real installation (the
// templates copied, so a test may replace them; everything else linked), cost tables written
// through the table layer, and the deliverables read back by python3-dbfread and Python's csv.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postprocess/PostProcessTheBid.h"
#include "costmodel/CostParts.h"
#include "support/StageSetup.h"
#include "support/TestHome.h"
#include "tables/Table.h"

namespace pptest {

namespace fs = std::filesystem;

// What the cost model stage reports of a job that made parts 1 to n, each of which ran.
inline costmodel::CostParts PartsRan(int n) {
    costmodel::CostParts parts;
    parts.written = true;
    for (int i = 1; i <= n; ++i) parts.made.push_back(i), parts.ran.push_back(i);
    return parts;
}
// Parts enough for every test of the driver: the tables on disk decide where the series ends.
inline const costmodel::CostParts kEveryPart = PartsRan(9);

// One installation per test program (or the one ctest laid out before the tests).
inline const std::string& Installation() {
    static const std::string dir = [] {
        if (const char* given = std::getenv("POSTPROCESS_INSTALLATION"); given && *given) return std::string(given);
        char tmpl[] = "/tmp/tsbids-pp-install-XXXXXX";
        std::string made = mkdtemp(tmpl);
        std::string cmd = "XDG_CONFIG_HOME=" + made + "/config " + std::string(MKDATA) + " " + made + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tsbids-mkdata failed\n");
        return made + "/";
    }();
    return dir;
}

// Cost fields of one record; the rest of the record's numbers are 0.
struct CostRow {
    long model = 0;
    std::string misc1;
    double pieces = 1;
    std::map<std::string, double> values = {};   // brd, net_rev, weight, cube, shipments ...
    std::map<std::string, std::string> texts = {};   // ocenter, dcenter, opostal, dpostal
};

inline std::vector<tables::FieldDef> CostTableFields() {
    std::vector<tables::FieldDef> f = {
        {"model_id", 'N', 10, 0}, {"misc1", 'C', 10, 0}, {"pieces", 'N', 10, 0},
        {"shipments", 'N', 10, 0}, {"ocenter", 'C', 12, 0}, {"dcenter", 'C', 12, 0},
        {"opostal", 'C', 10, 0}, {"dpostal", 'C', 10, 0}, {"pu_vol", 'N', 10, 0},
        {"net_rev", 'N', 12, 2}, {"gross_rev", 'N', 12, 2}, {"weight", 'N', 10, 1},
        {"cube", 'N', 10, 2}};
    for (const char* name : {"brd", "bro", "pd", "dl", "noo", "nod", "nox", "o_other", "d_other", "dis",
                             "adv", "igs", "cgs", "iis", "pu", "ls", "cso", "cst", "csd", "gfo", "gft",
                             "gfd", "aro", "art", "ard", "afo", "aft", "afd"})
        f.push_back({name, 'N', 12, 4});
    return f;
}

// Writes a cost table with the fields the cost model writes (less `without`).
inline void WriteCostTable(const std::string& path, const std::vector<CostRow>& rows,
                           const std::string& without = "") {
    std::vector<tables::FieldDef> fields;
    for (auto& f : CostTableFields())
        if (f.name != without) fields.push_back(f);
    ASSERT_TRUE(tables::Table::create(path, fields));
    auto t = tables::Table::open(path);
    ASSERT_TRUE(t);
    for (const CostRow& r : rows) {
        t->appendBlank();
        auto set = [&](const std::string& name, const std::string& text) {
            if (tables::Field* f = t->field(name)) f->assign(text);
        };
        if (tables::Field* f = t->field("model_id")) f->assignLong(r.model);
        set("misc1", r.misc1);
        if (tables::Field* f = t->field("pieces")) f->assignDouble(r.pieces);
        for (auto& [name, v] : r.values)
            if (tables::Field* f = t->field(name)) f->assignDouble(v);
        for (auto& [name, v] : r.texts) set(name, v);
    }
    ASSERT_EQ(t->flush(), 0);
}

using Record = std::map<std::string, std::string>;

inline std::string RunPython(const std::string& script, const std::string& arg) {
    std::string scriptPath = fs::temp_directory_path() / ("pp-" + std::to_string(::getpid()) + ".py");
    { std::FILE* f = std::fopen(scriptPath.c_str(), "w"); std::fputs(script.c_str(), f); std::fclose(f); }
    std::string out;
    std::FILE* p = ::popen(("/usr/bin/python3 " + scriptPath + " '" + arg + "'").c_str(), "r");
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << script;
    std::remove(scriptPath.c_str());
    return out;
}

// Splits the \x1e-separated records of \x1f-separated fields the scripts print.
inline std::vector<std::vector<std::string>> SplitRecords(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\x1e', pos);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> row;
        std::string rec = out.substr(pos, end - pos);
        size_t p = 0;
        for (;;) {
            size_t q = rec.find('\x1f', p);
            row.push_back(rec.substr(p, q == std::string::npos ? std::string::npos : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        rows.push_back(row);
        pos = end + 1;
    }
    return rows;
}

// The records of a table as python3-dbfread reads them: field name (lower case) to value
// (numbers as Python's repr of the float, texts as they are; deleted records left out).
inline std::vector<Record> ReadDbf(const std::string& path) {
    const std::string script = R"(import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
out = []
for r in t:
    out.append('\x1f'.join(k.lower() + '=' + ('' if v is None else repr(float(v)) if isinstance(v, (int, float)) else str(v)) for k, v in r.items()))
sys.stdout.write('\x1e'.join(out))
)";
    std::vector<Record> records;
    for (auto& row : SplitRecords(RunPython(script, path))) {
        Record r;
        for (auto& kv : row) {
            size_t eq = kv.find('=');
            if (eq != std::string::npos) r[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        if (!r.empty()) records.push_back(r);
    }
    return records;
}

inline double Num(const Record& r, const std::string& field) {
    auto it = r.find(field);
    EXPECT_NE(it, r.end()) << "no field " << field;
    return it == r.end() || it->second.empty() ? 0.0 : std::stod(it->second);
}

// The rows of a comma-separated file as Python's csv module reads them.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    const std::string script = R"(import sys, csv
with open(sys.argv[1], newline='', encoding='latin-1') as f:
    rows = list(csv.reader(f))
sys.stdout.write('\x1e'.join('\x1f'.join(r) for r in rows))
)";
    const std::string out = RunPython(script, path);
    if (out.empty()) return {};
    return SplitRecords(out);
}

class PostProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = Installation();
        ASSERT_TRUE(fs::exists(install + "Data/TSsResults.dbf")) << install;
        fs::create_directories(home.path("Data"));
        for (auto& entry : fs::directory_iterator(install + "Data")) {
            const std::string name = entry.path().filename().string();
            const fs::path target = home.path("Data/" + name);
            if (name.rfind("TSsResults", 0) == 0 || name.rfind("TSResults", 0) == 0)
                fs::copy_file(entry.path(), target);
            else
                fs::create_symlink(entry.path(), target);
        }
        for (const char* file : {"QeltRator.so", "ResultTemplate.xls"})
            if (fs::exists(install + file)) fs::create_symlink(install + file, home.path(file));
        home.write("output/.keep", "");
        system.Start();
        system.OutputDir = home.path("output/");
    }
    void TearDown() override { system.Stop(); }
    // Post-processing as the job cycle calls it, with the settings as the fields hold them.
    void postProcess(const std::string& jobName, const costmodel::CostParts& parts) {
        postprocess::PostProcessTheBid(system.context(), system.Tables, jobName, parts);
    }

    std::vector<std::string> log() {
        system.Log->Flush();
        return home.logTexts();
    }
    std::string costPath(const std::string& base, int part) const {
        return system.VTOutDir + base + std::to_string(part) + "COST.dbf";
    }
    void writeRated(const std::string& name, const std::vector<std::string>& lines) {
        std::string text = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol\r\n";
        for (auto& l : lines) text += l + "\r\n";
        home.write("TS/Rated/" + name, text);
    }
    std::vector<std::string> files(const std::string& rel) const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(home.path(rel))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TestHome home;
    testsupport::StageSetup system{home.dir()};
};

}  // namespace pptest
