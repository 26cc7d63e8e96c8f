// tsbids-mkdata's part for the cost model: the database, the data source file, the program
// and the sealed password, used together as the bid system uses them. The key file of the
// sealed password goes to a temporary XDG_CONFIG_HOME, never to the user's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "util/CostPassword.h"
#include "tests/costmodel/CostModelRun.h"
#include "tests/costmodel/Format11Sample.h"

namespace fs = std::filesystem;
using namespace costtest;

namespace {

TEST(CostModelInstallation, CostModelRunsWithTheStoredPassword) {
    char tmpl[] = "/tmp/vt2bidui-install-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    struct Cleanup {
        std::string d;
        ~Cleanup() { fs::remove_all(d); }
    } cleanup{dir};
    const std::string home = dir + "/inst/";
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1), 0);
    unsetenv("CREDENTIALS_DIRECTORY");
    std::string command = std::string(MKDATA_PROGRAM) + " " + home + " > " + dir + "/out.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(dir + "/out.txt");

    EXPECT_TRUE(fs::exists(home + "vt2bidui"));
    EXPECT_TRUE(fs::exists(dir + "/config/tsbids/cost-password.key"));
    struct stat st;
    ASSERT_EQ(stat((home + "Data/vt_local.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    std::string ini = ReadAll(home + "odbc.ini");
    EXPECT_NE(ini.find("[vt_local]"), std::string::npos);
    EXPECT_NE(ini.find("Database=" + home + "Data/vt_local.db"), std::string::npos);

    // The password: eight lower-case letters, sealed in the settings file.
    std::string password = costpw::Load(home + "TSBids.Ini");
    ASSERT_EQ(password.size(), 8u);
    for (char c : password) EXPECT_TRUE(c >= 'a' && c <= 'z') << password;

    // In the database only its argon2id hash.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((home + "Data/vt_local.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT user_name, pw_hash FROM vt_users", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "sysop");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))).rfind("$argon2id$", 0), 0u);
    sqlite3_finalize(q);
    sqlite3_close(db);

    // The installed program logs on with it through the installation's data source.
    fs::create_directories(home + "TS/VTOut");
    const std::string out = home + "TS/VTOut";
    WriteFile(out + "/B1.txt", "FORMAT 11\r\n" + f11sample::Line(f11sample::Shipment()) + "\r\n");
    WriteFile(out + "/ts_dde.txt", ParamLine(out, "B1.txt", "15341,15347,15345", "B1COST", "B1IMP"));
    RunResult r = RunProgram({home + "vt2bidui", "sysop", password, "vt_local", out + "/ts_dde.txt"},
                             home + "odbc.ini", "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out + "/B1COST.dbf"));

    // Nowhere in the installation in plain text.
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        if (!e.is_regular_file() || e.file_size() > 50'000'000) continue;
        EXPECT_EQ(ReadAll(e.path().string()).find(password), std::string::npos) << e.path();
    }
    costpw::Wipe(password);
}

}  // namespace
