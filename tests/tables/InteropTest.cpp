// Round trips against independent tools: python3-dbfread and python3-dbf read what we write
// and write what we read; index_dump (libdbd-xbase-perl) lists our .cdx tags; LibreOffice
// Calc opens one of our tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "TempDir.h"
#include "tables/CodeBase.h"
#include "tables/Table.h"
#include "tables/Tag.h"
#include "tables/Util.h"

using tables::Table;

namespace {
// Output of a command, and its exit status.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

const std::string kScripts = TABLES_TEST_SCRIPTS;

class InteropTest : public DataDirTest {
protected:
    // A table with every type we write and the awkward values.
    void writeSample(const std::string& path) {
        ASSERT_TRUE(Table::create(path, {{"name", 'C', 12, 0}, {"amount", 'N', 10, 2}, {"qty", 'N', 6, 0},
                                         {"rate", 'F', 12, 4}, {"flag", 'L', 1, 0}, {"born", 'D', 8, 0},
                                         {"note", 'M', 10, 0}}));
        TableHandle t = mOpen(data, path, "");
        ASSERT_NE(t, nullptr);
        d4appendBlank(t);
        replace(t, "name", "ACME");
        dreplace(t, "amount", 12.5);
        ireplace(t, "qty", 7);
        dreplace(t, "rate", 0.125);
        replace(t, "flag", "T");
        replace(t, "born", "20200102");
        replace(t, "note", "memo one");
        d4appendBlank(t);
        replace(t, "name", "\xC9T\xC9 caf\xE9");  // Windows-1252 bytes
        dreplace(t, "amount", -0.5);
        ireplace(t, "qty", -12345);
        dreplace(t, "rate", -1.5);
        replace(t, "flag", "F");
        replace(t, "born", "19991231");
        replace(t, "note", "two\r\nlines");
        d4appendBlank(t);  // all blank
        d4appendBlank(t);
        replace(t, "name", "  lead");
        dreplace(t, "amount", 99999.99);
        replace(t, "flag", "?");
        ASSERT_EQ(d4close(t), 0);
    }
};
}  // namespace

TEST_F(InteropTest, PythonReadersReadOurTablesWithTheSameValues) {
    writeSample(dir + "ours");
    int status = 0;
    std::vector<std::string> got = lines(run("/usr/bin/python3 " + kScripts + "/dump_table.py dbfread " + dir + "ours.dbf", &status));
    ASSERT_EQ(status, 0);
    // dbfread shows blank numbers, dates, memos and '?' logicals as missing.
    std::vector<std::string> expected = {
        "ACME|12.5000|7.0000|0.1250|T|20200102|memo one",
        "\xC9T\xC9 caf\xE9|-0.5000|-12345.0000|-1.5000|F|19991231|two\\r\\nlines",
        "|<none>|<none>|<none>|<none>|<none>|<none>",
        "  lead|99999.9900|<none>|<none>|<none>|<none>|<none>",
    };
    EXPECT_EQ(got, expected);

    got = lines(run("/usr/bin/python3 " + kScripts + "/dump_table.py dbf " + dir + "ours.dbf", &status));
    ASSERT_EQ(status, 0);
    // python3-dbf shows blank memos as empty texts.
    expected = {
        "ACME|12.5000|7.0000|0.1250|T|20200102|memo one",
        "\xC9T\xC9 caf\xE9|-0.5000|-12345.0000|-1.5000|F|19991231|two\\r\\nlines",
        "|<none>|<none>|<none>|<none>|<none>|",
        "  lead|99999.9900|<none>|<none>|<none>|<none>|",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(InteropTest, TablesWrittenByPythonDbfReadTheSame) {
    int status = 0;
    run("/usr/bin/python3 " + kScripts + "/make_tables.py " + dir, &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"fox", "db3"}) {
        ErrorLines errors;
        TableHandle t = mOpen(data, dir + name, "");
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(d4recCountDo(t), 3) << name;
        ASSERT_EQ(d4top(t), 0);
        EXPECT_EQ(fetch(t, "name"), "ACME");
        EXPECT_DOUBLE_EQ(dfetch(t, "amount"), 12.5);
        EXPECT_TRUE(tfetch(t, "flag"));
        EXPECT_EQ(fetch(t, "born"), "20200102");
        EXPECT_EQ(fetch(t, "note"), "memo one") << name;
        EXPECT_EQ(ifetch(t, "count"), 7);
        ASSERT_EQ(d4skip(t, 1), 0);
        EXPECT_EQ(fetch(t, "name"), "NORTHWIND");
        EXPECT_DOUBLE_EQ(dfetch(t, "amount"), -3.25);
        EXPECT_FALSE(tfetch(t, "flag"));
        EXPECT_EQ(fetch(t, "born"), "");
        EXPECT_EQ(fetch(t, "note"), "");
        EXPECT_EQ(ifetch(t, "count"), -12);
        ASSERT_EQ(d4skip(t, 1), 0);
        EXPECT_EQ(fetch(t, "name"), "");
        EXPECT_EQ(fetch(t, "born"), "19991231");
        EXPECT_EQ(fetch(t, "note"), "second\r\nline") << name;
        EXPECT_NE(d4skip(t, 1), 0);
        // Writing into their table: a new memo and a record; they read it back.
        d4appendBlank(t);
        replace(t, "name", "ADDED");
        replace(t, "note", "added memo");
        ASSERT_EQ(d4close(t), 0);
        EXPECT_TRUE(errors.lines.empty()) << name << ": " << errors.lines[0];
        std::vector<std::string> got = lines(run("/usr/bin/python3 " + kScripts + "/dump_table.py dbfread " + dir + name + ".dbf"));
        ASSERT_EQ(got.size(), 4u) << name;
        EXPECT_EQ(got[0], "ACME|12.5000|T|20200102|memo one|7.0000") << name;
        EXPECT_EQ(got[3], "ADDED|<none>|<none>|<none>|added memo|<none>") << name;
    }
}

TEST_F(InteropTest, VisualFoxProTablesWrittenByPythonDbfRead) {
    int status = 0;
    run("/usr/bin/python3 " + kScripts + "/make_tables.py " + dir, &status);
    ASSERT_EQ(status, 0);
    ErrorLines errors;
    TableHandle t = mOpen(data, dir + "vfp", "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4recCountDo(t), 2);
    ASSERT_EQ(d4top(t), 0);
    EXPECT_EQ(fetch(t, "name"), "ACME");
    EXPECT_EQ(f4type(d4field(t, "num")), 'I');
    EXPECT_EQ(ifetch(t, "num"), -42);
    EXPECT_EQ(fetch(t, "num"), "-42");
    EXPECT_DOUBLE_EQ(dfetch(t, "dbl"), 2.5);
    EXPECT_DOUBLE_EQ(dfetch(t, "cur"), 12.3456);
    EXPECT_EQ(fetch(t, "cur"), "12.3456");
    EXPECT_EQ(fetch(t, "stamp"), "20120304050607");
    EXPECT_EQ(fetch(t, "note"), "vfp memo");
    EXPECT_DOUBLE_EQ(dfetch(t, "amt"), 1.25);
    ASSERT_EQ(d4skip(t, 1), 0);
    EXPECT_EQ(ifetch(t, "num"), 0);
    EXPECT_EQ(fetch(t, "note"), "");
    EXPECT_EQ(dfetch(t, "amt"), 0.0);
    // Their table takes new records and values of its binary types.
    d4appendBlank(t);
    EXPECT_EQ(ifetch(t, "num"), 0);  // binary fields of a blank record are zero bytes
    EXPECT_EQ(dfetch(t, "dbl"), 0.0);
    EXPECT_EQ(fetch(t, "stamp"), "");
    EXPECT_EQ(ireplace(t, "num", 123456), 0);
    EXPECT_EQ(dreplace(t, "dbl", -0.25), 0);
    EXPECT_EQ(dreplace(t, "cur", 99.5), 0);
    EXPECT_EQ(replace(t, "note", "new vfp memo"), 0);
    ASSERT_EQ(d4close(t), 0);
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
    std::vector<std::string> got = lines(run("/usr/bin/python3 " + kScripts + "/dump_table.py dbfread " + dir + "vfp.dbf"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "|123456.0000|-0.2500|99.5000|<none>|new vfp memo|<none>");
}

TEST_F(InteropTest, IndexDumpListsOurTagsInOurOrder) {
    ASSERT_TRUE(Table::create(dir + "idx", {{"code", 'C', 8, 0}, {"misc1", 'C', 10, 0}}));
    auto t = Table::open(dir + "idx");
    std::mt19937 rng(99);
    const int n = 70000;  // enough keys for three levels of nodes
    for (int i = 0; i < n; ++i) {
        t->appendBlank();
        char code[16], misc[16];
        std::snprintf(code, sizeof code, "%c%05u", 'A' + static_cast<char>(rng() % 26), static_cast<unsigned>(rng() % 100000));
        t->field("code")->assign(i % 1000 == 0 ? "" : code);  // some all-blank keys
        int v = static_cast<int>(rng() % 20001) - 10000;       // negative keys too
        std::snprintf(misc, sizeof misc, "%d.%d", v / 10, std::abs(v % 10));
        t->field("misc1")->assign(i % 777 == 0 ? "" : misc);
    }
    TagInfo tags[] = {{"code", "code", nullptr, 0, 0}, {"misc", "val(misc1)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_EQ(t->buildTags(tags, true, ""), 0);
    ASSERT_EQ(t->flush(), 0);

    int status = 0;
    std::vector<std::string> dumped = lines(run("index_dump --type=char " + dir + "idx.cdx CODE", &status));
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(t->selectTag("code"));
    std::vector<std::string> ours;
    for (int rc = t->top(); rc == 0; rc = t->skip()) ours.push_back(t->field("code")->text() + " " + std::to_string(t->recNo()));
    ASSERT_EQ(ours.size(), static_cast<size_t>(n));
    // index_dump prints the key without its trailing blanks.
    for (auto& l : dumped) l.erase(0, l.find_first_not_of(' '));
    for (auto& l : ours) l.erase(0, l.find_first_not_of(' '));
    EXPECT_EQ(dumped, ours);

    dumped = lines(run("index_dump --type=num " + dir + "idx.cdx MISC", &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(dumped.size(), static_cast<size_t>(n));
    ASSERT_TRUE(t->selectTag("misc"));
    size_t i = 0;
    for (int rc = t->top(); rc == 0; rc = t->skip(), ++i) {
        double key = 0;
        long rec = 0;
        ASSERT_EQ(std::sscanf(dumped[i].c_str(), "%lf %ld", &key, &rec), 2) << dumped[i];
        EXPECT_EQ(rec, t->recNo()) << i;
        EXPECT_NEAR(key, t->field("misc1")->number(), 1e-9) << i;
    }
}

TEST_F(InteropTest, LibreOfficeOpensOurTable) {
    writeSample(dir + "calc");
    std::string profile = "file://" + dir + "profile";
    int status = 0;
    run("cd " + dir + " && soffice -env:UserInstallation=" + profile +
            " --headless --norestore --infilter=dBase:1 --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 --outdir " + dir +
            "out " + dir + "calc.dbf > /dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    std::vector<char> csv = readFile(dir + "out/calc.csv");
    ASSERT_FALSE(csv.empty());
    std::vector<std::string> got = lines(std::string(csv.begin(), csv.end()));
    // Calc's dBASE import does not read the code page byte: it is told Windows-1252 (1), and
    // writes UTF-8 (76). It shows the field types in the heading, numbers with the field's
    // decimals, dates as MM/DD/YY, a '?' logical as FALSE.
    std::vector<std::string> expected = {
        "\"NAME,C,12\",\"AMOUNT,N,10,2\",\"QTY,N,6,0\",\"RATE,N,12,4\",\"FLAG,L\",\"BORN,D\",\"NOTE,M\"",
        "ACME,12.50,7,0.1250,TRUE,01/02/20,memo one",
        "\xC3\x89T\xC3\x89 caf\xC3\xA9,-0.50,-12345,-1.5000,FALSE,12/31/99,\"two",
        "lines\"",
        ",,,,,,",
        "  lead,99999.99,,,FALSE,,",
    };
    EXPECT_EQ(got, expected);
}
