#pragma once
// Test support for the spreadsheet layer: workbooks read back with xlrd, group tables made
// through the table layer, the template made once, and the office processes a test left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/mkdata/ResultLayout.h"
#include "data/mkdata/WorkbookTemplate.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Util.h"

namespace wbtest {

namespace fs = std::filesystem;

// A workbook as python3-xlrd reads it.
struct Xls {
    struct Cell {
        int type = 0;           // xlrd: 1 text, 2 number, 5 error
        std::string text;
        double number = 0;
    };
    struct Sheet {
        std::string name;
        bool selected = false;
        std::map<std::pair<int, int>, Cell> cells;   // (row, column) from 1
        const Cell* at(int row, int col) const {
            auto it = cells.find({row, col});
            return it == cells.end() ? nullptr : &it->second;
        }
        // What a reader sees of the layout.
        std::map<std::pair<int, int>, std::string> formats;   // number format of each cell that holds something
        std::map<int, double> widths;                         // column -> width in digits
        std::set<int> hidden;                                 // hidden rows
        int pagesAcross = -1, pagesDown = -1;                 // fit to pages (0: as many as it takes)
        bool portrait = false, fitToPages = false;
        std::vector<std::string> chartTexts, chartTypes;      // of the charts drawn on this sheet
        int chartsVisibleOnly = 0;                            // charts that leave hidden cells out
        std::string format(int row, int col) const {
            auto it = formats.find({row, col});
            return it == formats.end() ? "" : it->second;
        }
        std::string text(int row, int col) const { const Cell* c = at(row, col); return c ? c->text : ""; }
        int type(int row, int col) const { const Cell* c = at(row, col); return c ? c->type : 0; }
        double number(int row, int col) const { const Cell* c = at(row, col); return c ? c->number : 0; }
    };
    std::vector<Sheet> sheets;
    std::map<std::pair<int, std::string>, std::string> names;   // (sheet, built-in name) -> reference
    int charts = -1;
    std::string error;

    std::string name(int sheetIndex, const std::string& builtIn) const {
        auto it = names.find({sheetIndex, builtIn});
        return it == names.end() ? "" : it->second;
    }
    const Sheet* sheet(const std::string& name) const {
        for (const Sheet& s : sheets)
            if (s.name == name) return &s;
        return nullptr;
    }

    static Xls Read(const std::string& path) {
        Xls x;
        // A name of this process's own: tests that run at once read the one template.
        std::string out = path + "." + std::to_string(getpid()) + ".dump";
        std::string command = "/usr/bin/python3 " DUMP_XLS " '" + path + "' > '" + out + "' 2>&1";
        int rc = std::system(command.c_str());
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            std::string part;
            while (std::getline(ss, part, '\t')) f.push_back(part);
            if (f.size() >= 5 && f[0] == "SHEET") {
                Sheet sheet;
                sheet.name = f[2];
                sheet.selected = f[3] == "1";
                x.sheets.push_back(std::move(sheet));
            } else if (f.size() >= 5 && f[0] == "CELL" && !x.sheets.empty()) {
                Cell c;
                c.type = std::stoi(f[4]);
                c.text = f.size() > 5 ? f[5] : "";
                if (c.type == 2) c.number = std::stod(c.text);
                x.sheets[std::stoul(f[1])].cells[{std::stoi(f[2]), std::stoi(f[3])}] = c;
            } else if (f.size() >= 4 && f[0] == "FORMAT" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].formats[{std::stoi(f[2]), std::stoi(f[3])}] = f.size() > 4 ? f[4] : "";
            } else if (f.size() == 4 && f[0] == "WIDTH" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].widths[std::stoi(f[2])] = std::stod(f[3]);
            } else if (f.size() == 3 && f[0] == "HIDDEN" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].hidden.insert(std::stoi(f[2]));
            } else if (f.size() == 4 && f[0] == "NAME") {
                x.names[{std::stoi(f[1]), f[2]}] = f[3];
            } else if (f.size() == 6 && f[0] == "SETUP" && std::stoul(f[1]) < x.sheets.size()) {
                Sheet& sh = x.sheets[std::stoul(f[1])];
                sh.pagesAcross = std::stoi(f[2]);
                sh.pagesDown = std::stoi(f[3]);
                sh.portrait = f[4] == "1";
                sh.fitToPages = f[5] == "1";
            } else if (f.size() == 3 && f[0] == "CHARTTEXT" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].chartTexts.push_back(f[2]);
            } else if (f.size() == 3 && f[0] == "CHARTTYPE" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].chartTypes.push_back(f[2]);
            } else if (f.size() == 3 && f[0] == "CHARTVISIBLEONLY" && std::stoul(f[1]) < x.sheets.size()) {
                x.sheets[std::stoul(f[1])].chartsVisibleOnly += f[2] == "1";
            } else if (f.size() == 2 && f[0] == "CHARTS") {
                x.charts = std::stoi(f[1]);
            } else {
                x.error += line + "\n";
            }
        }
        if (rc != 0 && x.error.empty()) x.error = "xlrd failed";
        fs::remove(out);
        return x;
    }
};

// A file of /proc, empty when the process went away meanwhile.
inline std::string ReadProc(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Processes started from this test process that are still there: the office's pipe name
// carries our process id, so every office we started, and all it started, shows it.
inline bool Alive(pid_t pid);
inline std::vector<pid_t> OfficeProcessesLeft() {
    std::vector<pid_t> left;
    const std::string mark = "tsbids_office_" + std::to_string(getpid()) + "_";
    DIR* proc = opendir("/proc");
    if (!proc) return left;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || !Alive(pid)) continue;
        const std::string cmd = ReadProc("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmd.find(mark) != std::string::npos) left.push_back(pid);
    }
    closedir(proc);
    return left;
}

// Process id, state and process group of each process (zombies left out).
inline std::vector<std::pair<pid_t, pid_t>> LiveProcessesAndGroups() {
    std::vector<std::pair<pid_t, pid_t>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        const std::string stat = ReadProc(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (state == 'Z' || state == 'X') continue;
        out.push_back({pid, static_cast<pid_t>(pgrp)});
    }
    return out;
}

// Whether a process runs (a zombie does not).
inline bool Alive(pid_t pid) {
    for (const auto& [p, g] : LiveProcessesAndGroups())
        if (p == pid) return true;
    return false;
}

// Whether any process runs in the process group of that leader (the office's own group).
inline bool GroupAlive(pid_t leader) {
    for (const auto& [p, g] : LiveProcessesAndGroups())
        if (p == leader || g == leader) return true;
    return false;
}

// A temporary folder.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tsbids-wbtest-XXXXXX";
        dir_ = std::string(mkdtemp(tmpl)) + "/";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }
    std::string operator/(const std::string& name) const { return dir_ + name; }

private:
    std::string dir_;
};

// One group row: products, zone and the values of named fields (the others stay blank).
struct GroupRow {
    std::string products, zone;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
};

// A group table with the group template's fields (or the given ones) and its tag "group".
inline void MakeGroupTable(const std::string& path, const std::vector<GroupRow>& rows,
                           std::vector<mkdata::FieldSpec> specs = mkdata::GroupTemplateFields()) {
    std::vector<tables::FieldDef> defs;
    for (const mkdata::FieldSpec& s : specs) defs.push_back({s.name, s.type, s.len, s.dec});
    ASSERT_TRUE(tables::Table::create(path, defs));
    DataHandle data = OpenData();
    TableHandle t = d4open(data, path);
    ASSERT_NE(t, nullptr);
    for (const GroupRow& r : rows) {
        d4appendBlank(t);
        replace(t, "products", r.products);
        replace(t, "zone", r.zone);
        for (const auto& [f, v] : r.texts) replace(t, f, v);
        for (const auto& [f, v] : r.numbers) dreplace(t, f, v);
    }
    d4close(t);
    const TagInfo tags[] = {{"group", "products+zone", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    std::string stem = path.substr(0, path.size() - 4);
    ASSERT_EQ(CreateIndex(data, stem, tags), 0);
    CloseData(data);
}

// The installation's template: laid out once by ctest (WORKBOOK_TEMPLATE), else made here.
inline const std::string& Template() {
    static std::string path = [] {
        if (const char* given = std::getenv("WORKBOOK_TEMPLATE"); given && fs::exists(given)) return std::string(given);
        static TempDir dir;
        std::string p = dir / "ResultTemplate.xls";
        mkdata::WriteResultTemplate(p, mkdata::TemplateGroups(dir.dir()));
        return p;
    }();
    return path;
}

// Row of "Raw Data" that holds a group of the template, 0 when none.
inline int TemplateRow(const Xls::Sheet& raw, const std::string& products, const std::string& zone) {
    for (int row = 2;; ++row) {
        std::string d = raw.text(row, 4), e = raw.text(row, 5);
        if (d.empty() || e.empty()) return 0;
        if (d == products && e == zone) return row;
    }
}

}  // namespace wbtest
