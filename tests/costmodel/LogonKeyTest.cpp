// The job logon keys of the real vt2bidui on a SQLite cost database: a key left by a logon
// that passed logs the next run on instead of the argon2id check, once, for its user, output
// folder and caller only, before it expires; any other key leaves the logon to the password,
// in the same run. The figures are those of a logon by the password.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>

#include "engines/costmodel/LogonKey.h"
#include "tests/costmodel/CostModelRun.h"
#include "tests/costmodel/Format11Sample.h"

namespace fs = std::filesystem;
using namespace costtest;

namespace {

constexpr const char* kPassword = "lkjhgfds";

std::string NewKey() {
    unsigned char k[32];
    randombytes_buf(k, sizeof k);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, k, sizeof k);
    return hex;
}

// Lines of the log file that begin with "Logon" (after the date, time and process id).
std::vector<std::string> LogonLines(const std::string& log) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        const size_t at = line.find("Logon");
        if (at != std::string::npos) out.push_back(line.substr(at));
        from = end + 1;
    }
    return out;
}

class LogonKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char tmpl[] = "/tmp/vt2bidui-keys-XXXXXX";
        dir_ = mkdtemp(tmpl);
        db_ = dir_ + "/vt_local.db";
        sqlite3* h = nullptr;
        sqlite3_open(db_.c_str(), &h);
        ASSERT_EQ(sqlite3_exec(h, ReadAll(COST_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
        ini_ = dir_ + "/odbc.ini";
        WriteFile(ini_, "[vt_local]\nDriver=SQLite3\nDatabase=" + db_ + "\nNoCreat=1\n");
        RunResult r = RunProgram({VT2BIDUI, "--set-password", "sysop", "vt_local"}, ini_, std::string(kPassword) + "\n", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string f11 = "FORMAT 11\r\n";
        for (long i = 1; i <= 40; ++i) f11 += f11sample::Line(f11sample::Sample(i, 5)) + "\r\n";
        for (const char* folder : {"/out", "/other"}) {
            fs::create_directories(dir_ + folder);
            WriteFile(dir_ + folder + "/B1.txt", f11);
            WriteFile(dir_ + folder + "/ts_dde.txt",
                      ParamLine(dir_ + folder, "B1.txt", "15341,15347,15345", "B1COST", "B1IMP"));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One run with the password and key lines on standard input; through sh, the caller is
    // another process than this one.
    RunResult Run(const std::string& password, const std::string& key, const std::string& next,
                  const std::string& folder = "/out", bool throughShell = false) {
        std::string input = password + "\n";
        if (!key.empty()) input += "logon-key " + key + "\n";
        if (!next.empty()) input += "next-logon-key " + next + "\n";
        const std::string param = dir_ + folder + "/ts_dde.txt";
        if (throughShell)
            return RunProgram({"/bin/sh", "-c", std::string(VT2BIDUI) + " sysop - vt_local " + param + "; exit $?"}, ini_,
                              input, dir_);
        return RunProgram({VT2BIDUI, "sysop", "-", "vt_local", param}, ini_, input, dir_);
    }
    // How the last run logged on, from the output folder's log.
    std::string LastLogon(const std::string& folder = "/out") {
        auto lines = LogonLines(ReadAll(dir_ + folder + "/vt2bidui.log"));
        return lines.empty() ? "" : lines.back();
    }
    std::vector<std::string> LogonLinesOf(const std::string& folder = "/out") {
        return LogonLines(ReadAll(dir_ + folder + "/vt2bidui.log"));
    }
    void Sql(const std::string& statement) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(h, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(h);
    }
    long Count(const std::string& query) {
        sqlite3* h = nullptr;
        sqlite3_open(db_.c_str(), &h);
        sqlite3_stmt* st = nullptr;
        long n = -1;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(h);
        return n;
    }
    // The cost table's bytes after the header's date of last update.
    std::string CostTable(const std::string& folder = "/out") {
        const std::string t = ReadAll(dir_ + folder + "/B1COST.dbf");
        return t.size() > 4 ? t.substr(4) : "";
    }

    std::string dir_, db_, ini_;
};

// A job of four parts: the first logs on by the password, the others by the key the one
// before left; every run leaves the same cost table; the database holds digests only, and
// a used key is gone.
TEST_F(LogonKeys, EachPartAfterTheFirstLogsOnByTheKeyTheOneBeforeLeft) {
    std::string key, reference;
    for (int part = 1; part <= 4; ++part) {
        SCOPED_TRACE(part);
        const std::string next = NewKey();
        RunResult r = Run(kPassword, key, next);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLogon(), part == 1 ? "Logon: by the password" : "Logon: by the job's key");
        if (part == 1) reference = CostTable();
        EXPECT_EQ(CostTable(), reference);
        EXPECT_FALSE(reference.empty());
        // One key waits for the next part, under its digest; never the key itself.
        EXPECT_EQ(Count("SELECT count(*) FROM vt_logon_keys"), 1);
        EXPECT_EQ(Count("SELECT count(*) FROM vt_logon_keys WHERE key_hash = '" + next + "'"), 0);
        for (const std::string& text : {r.err, ReadAll(dir_ + "/out/vt2bidui.log")}) {
            EXPECT_EQ(text.find(next), std::string::npos);
            if (!key.empty()) {
                EXPECT_EQ(text.find(key), std::string::npos);
            }
            EXPECT_EQ(text.find(kPassword), std::string::npos);
        }
        key = next;
    }
}

// Keys that are not the job's: the run logs on by its password (and still leaves its own
// key); with a wrong password as well, the logon is refused and nothing is written.
TEST_F(LogonKeys, AnyOtherKeyLeavesTheLogonToThePassword) {
    const std::string first = NewKey();
    ASSERT_EQ(Run(kPassword, "", first).status, 0);
    const std::string used = NewKey();
    ASSERT_EQ(Run(kPassword, first, used).status, 0);   // first is used up here
    ASSERT_EQ(LastLogon(), "Logon: by the job's key");

    enum class Change { None, Expired, OtherFolder, OtherCaller, PasswordChanged };
    struct Case {
        const char* what;
        std::string key;
        Change change;
    };
    const Case cases[] = {
        {"used a second time", first, Change::None},
        {"never handed out", NewKey(), Change::None},
        {"expired", "", Change::Expired},
        {"left in another output folder", "", Change::OtherFolder},
        {"left for another caller", "", Change::OtherCaller},
        {"left before the password was set again", "", Change::PasswordChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string key = c.key;
        if (key.empty()) {
            // A fresh key left by a logon that passed, then made unusable.
            key = NewKey();
            const bool otherFolder = c.change == Change::OtherFolder;
            ASSERT_EQ(Run(kPassword, "", key, otherFolder ? "/other" : "/out", c.change == Change::OtherCaller).status, 0);
            if (c.change == Change::Expired)
                Sql("UPDATE vt_logon_keys SET expires_at = " + std::to_string(std::time(nullptr) - 1));
            if (c.change == Change::PasswordChanged) {
                ASSERT_EQ(RunProgram({VT2BIDUI, "--set-password", "sysop", "vt_local"}, ini_,
                                     std::string(kPassword) + "\n", dir_)
                              .status,
                          0);
                EXPECT_EQ(Count("SELECT count(*) FROM vt_logon_keys"), 0);
            }
        }
        const size_t before = LogonLinesOf().size();
        const std::string next = NewKey();
        RunResult r = Run(kPassword, key, next);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = LogonLinesOf();
        ASSERT_GE(lines.size(), before + 2);
        EXPECT_EQ(lines[lines.size() - 2],
                  "Logon key not valid (unknown, used, expired or of another job): the password is checked");
        EXPECT_EQ(lines.back(), "Logon: by the password");
        // A wrong password beside a key that is not the job's: refused, as without a key.
        fs::remove(dir_ + "/out/B1COST.dbf");
        RunResult wrong = Run("wrongpwd", key, NewKey());
        EXPECT_EQ(wrong.status, 3) << wrong.err;
        EXPECT_FALSE(fs::exists(dir_ + "/out/B1COST.dbf"));
    }
    // A key line that is not one (not 64 hex digits) is passed over: the password's logon.
    const size_t before = LogonLinesOf().size();
    EXPECT_EQ(Run(kPassword, "abc", NewKey()).status, 0);
    EXPECT_EQ(LogonLinesOf().size(), before + 1);
    EXPECT_EQ(LastLogon(), "Logon: by the password");
}

// A refused logon leaves no key, and a database made before keys existed gets the table
// made by the first logon that leaves one.
TEST_F(LogonKeys, RefusedLogonLeavesNoKeyAndAnOlderDatabaseGetsTheTable) {
    const std::string key = NewKey();
    EXPECT_EQ(Run("wrongpwd", "", key).status, 3);
    EXPECT_EQ(Count("SELECT count(*) FROM vt_logon_keys"), 0);
    EXPECT_EQ(Run(kPassword, key, NewKey()).status, 0);
    EXPECT_EQ(LastLogon(), "Logon: by the password");

    Sql("DROP TABLE vt_logon_keys");
    const std::string fresh = NewKey();
    RunResult made = Run(kPassword, NewKey(), fresh);   // the key check fails without the table
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(LastLogon(), "Logon: by the password");
    EXPECT_EQ(Count("SELECT count(*) FROM vt_logon_keys"), 1);
    EXPECT_EQ(Run(kPassword, fresh, NewKey()).status, 0);
    EXPECT_EQ(LastLogon(), "Logon: by the job's key");
}

}  // namespace
