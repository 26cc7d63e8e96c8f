// tsbids-mkdata run as a program; its tables read back through the table layer and dbfread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "data/mkdata/ResultLayout.h"
#include "data/mkdata/SourceData.h"
#include "util/TextUtil.h"
#include "tables/Table.h"
#include "tables/CodeBase.h"
#include "tables/Util.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

class Installation : public ::testing::Test {
protected:
    // ctest lays out one installation for all tests (MKDATA_INSTALLATION); run directly,
    // the suite lays out its own.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tsbids-install-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl must be a writable array; root_ keeps a
        // trailing slash so every path below is built by plain concatenation.
        root_ = new std::string(std::string(mkdtemp(tmpl)) + "/");
        // With MKDATA_INSTALLATION set, nothing is laid out here: the status only records whether
        // Data/Postal.dbf exists there, and out.txt gets a note that SetUp prints if that check
        // failed.
        if (const char* given = std::getenv("MKDATA_INSTALLATION")) {
            home_ = new std::string(given);
            status_ = fs::exists(*home_ + "Data/Postal.dbf") ? 0 : -1;
            std::ofstream(*root_ + "out.txt") << "no installation in " << *home_;
            return;
        }
        // home_, root_ and status_ are static and heap-held so one layout serves every test of the
        // suite; they are deleted in TearDownTestSuite.
        home_ = new std::string(*root_ + "inst/");
        // The sealed cost-model password's key goes to the test folder, not the user's own.
        std::string command = "XDG_CONFIG_HOME=" + *root_ + "config " + std::string(MKDATA_PROGRAM) + " " + *home_ +
                              " > " + *root_ + "out.txt 2>&1";
        // The exit status of the whole shell command is kept, and each test's SetUp asserts it is
        // zero, so a failed layout fails every test with the program's captured output.
        status_ = std::system(command.c_str());
    }
    static void TearDownTestSuite() {
        // Only root_ is removed; an installation given through the environment lies outside it and
        // is left in place.
        fs::remove_all(*root_);
        delete home_;
        delete root_;
    }
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs, so no test touches tables of a
        // failed layout.
        ASSERT_EQ(status_, 0) << ReadAll(*root_ + "out.txt");
        data_ = OpenData();
    }
    // data_ is opened per test in SetUp and closed here, and the table handles each test opens are
    // closed with d4close before it ends.
    void TearDown() override { CloseData(data_); }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Data(const std::string& name) { return *home_ + "Data/" + name; }

    static std::string* root_;
    static std::string* home_;
    static int status_;
    DataHandle data_ = nullptr;
};

std::string* Installation::root_ = nullptr;
std::string* Installation::home_ = nullptr;
int Installation::status_ = -1;

TEST_F(Installation, PostalHoldsAreasAndFullCodes) {
    TableHandle t = mOpen(data_, Data("Postal"), "postal");
    ASSERT_NE(t, nullptr);
    // seek returns 0 only on an exact match, after which fetch reads fields of the found record;
    // an area row is keyed by its three characters followed by "***".
    ASSERT_EQ(seek(t, "K1A***"), 0);
    EXPECT_EQ(fetch(t, "postal"), "K1A***");
    EXPECT_EQ(fetch(t, "slic"), "30110");             // Ottawa terminal
    EXPECT_EQ(fetch(t, "province"), "ON");
    EXPECT_EQ(fetch(t, "town"), "GOVERNMENT OF CANADA OTTAWA AND GATINEAU OFFICES");
    ASSERT_EQ(seek(t, "K1A0B1"), 0);                    // the first key of the Canadian lookup
    EXPECT_EQ(fetch(t, "postal"), "K1A0B1");
    EXPECT_EQ(fetch(t, "slic"), "30110");
    ASSERT_EQ(seek(t, "G3E***"), 0);                    // Quebec names in Windows-1252
    EXPECT_EQ(fetch(t, "town"), "SAINT-\xC9MILE");
    EXPECT_EQ(fetch(t, "slic"), "20110");             // Quebec City
    ASSERT_EQ(seek(t, "K0C***"), 0);                    // a repaired source row
    EXPECT_EQ(fetch(t, "province"), "ON");
    // K1A0B0 sorts just before the first full code; a nonzero result shows seek matches exactly
    // rather than landing on the next key.
    EXPECT_NE(seek(t, "K1A0B0"), 0);
    d4close(t);
}

TEST_F(Installation, UszipAndUSpostalHoldEveryZip) {
    TableHandle zip = mOpen(data_, Data("Uszip"), "zip_code");
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(seek(zip, "10001"), 0);
    EXPECT_EQ(fetch(zip, "city_name"), "NEW YORK");
    EXPECT_EQ(fetch(zip, "state"), "NY");
    // Both US tables must hold the same 42555 records, one per zip.
    EXPECT_EQ(d4recCountDo(zip), 42555);
    d4close(zip);

    // The US postal table as the cost model input opens it: other spelling, tag "zip".
    TableHandle postal = mOpen(data_, Data("Uspostal"), "zip");
    ASSERT_NE(postal, nullptr);
    ASSERT_EQ(seek(postal, "10001"), 0);
    EXPECT_EQ(fetch(postal, "center"), "80120");      // New York hub
    EXPECT_EQ(fetch(postal, "rrdd"), "00");
    ASSERT_EQ(seek(postal, "98101"), 0);                // Seattle
    EXPECT_EQ(fetch(postal, "center"), "80630");
    EXPECT_EQ(d4recCountDo(postal), 42555);
    d4close(postal);
    EXPECT_TRUE(fs::exists(Data("USpostal.dbf")));
    EXPECT_TRUE(fs::exists(Data("USpostal.cdx")));
}

TEST_F(Installation, CountryNamesCanadaAndUnitedStates) {
    TableHandle t = mOpen(data_, Data("Country"), "code");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(seek(t, "CA"), 0);
    EXPECT_EQ(fetch(t, "name"), "Canada");
    ASSERT_EQ(seek(t, "US"), 0);
    EXPECT_EQ(fetch(t, "name"), "United States");
    ASSERT_EQ(seek(t, "CI"), 0);
    EXPECT_EQ(fetch(t, "name"), "C\xF4te d'Ivoire");
    EXPECT_EQ(d4recCountDo(t), 249);
    d4close(t);
}

TEST_F(Installation, EveryAreaAndZipHasTheCentreOfAnExistingTerminal) {
    mkdata::SourceData source = mkdata::LoadSourceData(TSBIDS_SOURCES_DIR);
    std::set<std::string> ca, us;
    // Terminals whose country is "CA" go to ca; any other country goes to us.
    for (const mkdata::Terminal& t : source.terminals) (t.country == "CA" ? ca : us).insert(t.number);

    auto check = [&](const std::string& table, const char* key, const char* centre,
                     const std::set<std::string>& terminals, long expected) {
        std::unique_ptr<tables::Table> t = tables::Table::open(Data(table));
        ASSERT_TRUE(t) << table;
        tables::Field* keyField = t->field(key);
        tables::Field* centreField = t->field(centre);
        ASSERT_TRUE(keyField && centreField) << table;
        long records = 0;
        std::set<std::string> used;
        // records is bumped after each successful move, so it ends equal to the rows visited: with
        // two rows, top, skip to 1, then a failing skip that still counts, giving 2.
        for (int rc = t->top(); rc == 0; rc = t->skip(1), ++records) {
            std::string c = centreField->text();
            EXPECT_EQ(c.size(), 5u) << table << " " << keyField->text();
            EXPECT_TRUE(terminals.count(c)) << table << " " << keyField->text() << " centre " << c;
            used.insert(c);
        }
        EXPECT_EQ(records, expected) << table;
        // More than half of the country's terminals must appear as centres; with 10 terminals, at
        // least 6 distinct centres are needed.
        EXPECT_GT(used.size(), terminals.size() / 2) << table << ": centres spread over the terminals";
    };
    // The Canadian table holds one row per source area plus one per sample place.
    check("Postal", "postal", "slic", ca,
          static_cast<long>(source.areas.size() + mkdata::SamplePlaces().size()));
    check("USpostal", "postal", "center", us, static_cast<long>(source.zips.size()));
}

TEST_F(Installation, TablesAreMarkedWindows1252) {
    for (const char* name : {"Postal", "Uszip", "USpostal", "Country", "TSsResults", "TSsResults1",
                             "TSResults"}) {
        std::string bytes = ReadAll(Data(std::string(name) + ".dbf"));
        ASSERT_GT(bytes.size(), 32u) << name;
        // Offset 29 lies inside the 32-byte dBASE header, which is why the size is checked first;
        // the byte there must be 0x03 in each of the seven tables.
        EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x03) << name;
    }
}

TEST_F(Installation, TemplatesHoldTheResultFields) {
    struct Expect { const char* table; std::vector<mkdata::FieldSpec> fields; };
    // Each result template is paired with the field list the layout code gives for it, and the
    // check below compares them field by field in order.
    const Expect expects[] = {{"TSsResults", mkdata::SummaryTemplateFields()},
                              {"TSsResults1", mkdata::GroupTemplateFields()},
                              {"TSResults", mkdata::DetailTemplateFields()}};
    for (const Expect& e : expects) {
        std::unique_ptr<tables::Table> t = tables::Table::open(Data(e.table));
        ASSERT_TRUE(t) << e.table;
        // The templates are laid out with fields but no records.
        EXPECT_EQ(t->recCount(), 0) << e.table;
        ASSERT_EQ(t->fieldCount(), static_cast<int>(e.fields.size())) << e.table;
        for (int j = 0; j < t->fieldCount(); ++j) {
            tables::Field* f = t->field(j);
            // Field names are stored in upper case, so the expected names are upper-cased before
            // comparing.
            EXPECT_EQ(f->name(), UpperAscii(e.fields[j].name)) << e.table;
            EXPECT_EQ(f->type(), e.fields[j].type) << e.table << " " << f->name();
            EXPECT_EQ(f->len(), e.fields[j].len) << e.table << " " << f->name();
            EXPECT_EQ(f->dec(), e.fields[j].dec) << e.table << " " << f->name();
        }
        // What the result stages rely on, whatever the layout: products C 6, zone C 3,
        // whole-number counts, a shipper field.
        ASSERT_TRUE(t->field("products") && t->field("zone") && t->field("shipper")) << e.table;
        EXPECT_EQ(t->field("products")->len(), 6);
        EXPECT_EQ(t->field("zone")->len(), 3);
        EXPECT_EQ(t->field("vol")->dec(), 0);
        EXPECT_EQ(t->field("ship")->dec(), 0);
        for (const char* n : {"pickup", "l_sort", "pd", "dl", "gs", "revenue", "expense", "profit",
                              "op_ratio", "acc_rev", "acprofit", "aopratio", "wgt", "cube"}) {
            ASSERT_TRUE(t->field(n)) << e.table << " " << n;
            EXPECT_EQ(t->field(n)->type(), 'N') << e.table << " " << n;
            EXPECT_GT(t->field(n)->dec(), 0) << e.table << " " << n;
        }
    }
    std::unique_ptr<tables::Table> group = tables::Table::open(Data("TSsResults1"));
    ASSERT_TRUE(group);
    // The first fields of the group template, in order, carry the names of the result workbook
    // header.
    for (size_t i = 0; i < mkdata::kResultWorkbookHeader.size(); ++i)
        EXPECT_EQ(group->field(static_cast<int>(i))->name(),
                  UpperAscii(std::string(mkdata::kResultWorkbookHeader[i])));
}

TEST_F(Installation, EngineAndServicesAreInstalled) {
#ifdef TSBIDS_HAVE_RATOR
    EXPECT_TRUE(fs::exists(*home_ + "QeltRator.so"));
    EXPECT_TRUE(fs::exists(*home_ + "ResultTemplate.xls"));
    // An empty tag opens the services table without an index order; only a non-empty record count
    // is checked.
    TableHandle t = mOpen(data_, Data("TSServices"), "");
    ASSERT_NE(t, nullptr);
    EXPECT_GT(d4recCountDo(t), 0);
    d4close(t);
#else
    GTEST_SKIP() << "built without the rating engine";
#endif
}

TEST_F(Installation, ReadByDbfread) {
    std::string command = std::string("/usr/bin/python3 ") + CHECK_INSTALL_SCRIPT + " " + *home_ +
                          "Data/ > " + *root_ + "py.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(*root_ + "py.txt");
}

TEST_F(Installation, SampleBidsTakeTheInstallationsServices) {
    // The services table is written from the engine's catalogue, so a bid made from either
    // is the same bid.
    std::string fromTable = *root_ + "table.txt", fromEngine = *root_ + "engine.txt";
    // Both runs use the same line count and seed; the first reads services from the installation's
    // table through --data, the second from the engine's catalogue, so any difference between the
    // tables shows up as different bid files.
    std::string common = std::string(MKBID_PROGRAM) + " --lines 3000 --seed 9 --out ";
    ASSERT_EQ(std::system((common + fromTable + " --data " + *home_).c_str()), 0);
    ASSERT_EQ(std::system((common + fromEngine).c_str()), 0);
    EXPECT_EQ(ReadAll(fromTable), ReadAll(fromEngine));
    // root_ holds no services table, so pointing --data at it has to make the program fail.
    EXPECT_NE(std::system((std::string(MKBID_PROGRAM) + " --lines 3 --out " + fromTable +
                           " --data " + *root_ + " 2>/dev/null").c_str()), 0)
        << "a folder without a services table";
}

// An installation laid out again (by root, over a tree its service user owns): links that
// user planted at the names of the files laid out are replaced, their targets untouched; a
// cost-model user of the earlier layout does not stay.
TEST(MkdataProgram, LaidOutAgainReplacesLinksAndWritesNoneOfTheirTargets) {
    // This test does not use the Installation fixture, so it lays out its own tree and reads files
    // through the shared test support helper.
    const auto ReadAll = [](const std::string& path) { return testsupport::ReadFile(path); };
    char tmpl[] = "/tmp/tsbids-mkdata-links-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    const std::string home = root + "/home/", victims = root + "/victims/";
    ASSERT_EQ(std::system((std::string(MKDATA_PROGRAM) + " " + home + " > /dev/null").c_str()), 0);
    fs::create_directories(victims);
    const char* names[] = {"odbc.ini", "vt2bidui", "QeltRator.so", "ResultTemplate.xls", "TSBids.Ini"};
    std::string ini = ReadAll(home + "TSBids.Ini");
    ASSERT_NE(ini.find("PasswordVia=stdin"), std::string::npos) << ini;
    // A User line is planted before PasswordVia; the copy written to the link target at 253 is
    // what a reader following the link would see.
    ini.insert(ini.find("PasswordVia=stdin"), "User=alice\r\n");
    for (const char* name : names) {
        std::ofstream(victims + name) << "victim";
        // The laid-out file is removed first because create_symlink fails when its name already
        // exists.
        fs::remove(home + name);
        fs::create_symlink(victims + name, home + name);
    }
    std::ofstream(victims + "TSBids.Ini", std::ios::trunc) << ini;   // what the link shows
    ASSERT_EQ(std::system((std::string(MKDATA_PROGRAM) + " " + home + " > /dev/null").c_str()), 0);
    for (const char* name : names) {
        // symlink_status does not follow links, so a regular file here means the link itself was
        // replaced.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home + name))) << name;
        // The TSBids.Ini target was overwritten by the test, so it is compared with the planted
        // text at 261 instead of "victim".
        if (std::string(name) != "TSBids.Ini") {
            EXPECT_EQ(ReadAll(victims + name), "victim") << name;
        }
    }
    EXPECT_EQ(ReadAll(victims + "TSBids.Ini"), ini);
    const std::string laidOut = ReadAll(home + "TSBids.Ini");
    // The new layout must carry the program's own User line, not the one planted through the link.
    EXPECT_EQ(laidOut.find("User=alice"), std::string::npos) << laidOut;
    EXPECT_NE(laidOut.find("User=sysop"), std::string::npos) << laidOut;
    fs::remove_all(root);
}

TEST(MkdataProgram, RefusesBadArguments) {
    // No arguments, an unknown option and a missing sources folder must each end with a nonzero
    // status, while --help ends with zero.
    EXPECT_NE(std::system(MKDATA_PROGRAM " > /dev/null 2>&1"), 0);
    EXPECT_NE(std::system(MKDATA_PROGRAM " --bogus /tmp/x > /dev/null 2>&1"), 0);
    EXPECT_NE(std::system(MKDATA_PROGRAM " --sources /nonexistent/ /tmp/tsbids-mkdata-bad > /dev/null 2>&1"), 0);
    // The failed run may still have created its output folder, so it is removed.
    fs::remove_all("/tmp/tsbids-mkdata-bad");
    EXPECT_EQ(std::system(MKDATA_PROGRAM " --help > /dev/null"), 0);
}

}  // namespace
