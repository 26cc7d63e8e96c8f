// One central cost database: the same script loaded into a throwaway PostgreSQL cluster
// (a temporary folder, a Unix socket there only, no network), the program run on one Format
// 11 file through it and through the SQLite data source, and the cost tables compared.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "tests/costmodel/CostModelRun.h"
#include "tests/costmodel/Format11Sample.h"

namespace fs = std::filesystem;
using namespace costtest;

namespace {

// Looks for a PostgreSQL binary folder under each version folder of /usr/lib/postgresql and
// returns the first one holding bin/initdb, with a trailing slash so callers can append tool names
// directly. The error_code overload turns a missing folder into an empty result instead of an
// exception, and the test skips on empty.
std::string PgBin() {
    std::error_code ec;
    for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(v.path() / "bin/initdb")) return (v.path() / "bin/").string();
    return "";
}

// Returns std::system's raw status; callers only compare it with zero.
int Sh(const std::string& command) { return std::system(command.c_str()); }

// A cluster owned by the postgres user in dir/data; stopped by the destructor on every path.
class Cluster {
public:
    Cluster(const std::string& dir, const std::string& bin) : dir_(dir), bin_(bin) {}
    // Stops the server only when start got as far as launching it. Fast mode with -w waits for
    // shutdown, so the folder can be removed afterwards.
    ~Cluster() {
        if (started_)
            Sh("runuser -u postgres -- " + bin_ + "pg_ctl -D " + dir_ + "/data -m fast -w stop > " + dir_ +
               "/stop.log 2>&1");
    }
    // The steps run in this order: write the superuser password file, hand the folder to postgres
    // (initdb and the server run as that user), initialise with scram-sha-256, restrict the server
    // to a socket in dir_, then start it. On failure, why receives the matching log text.
    bool start(std::string& why) {
        WriteFile(dir_ + "/pgpass", "superpw\n");
        if (Sh("chown -R postgres " + dir_ + " && chmod 0755 " + dir_) != 0) return fail(why, "chown");
        if (Sh("runuser -u postgres -- " + bin_ + "initdb -D " + dir_ + "/data -A scram-sha-256 --pwfile=" + dir_ +
               "/pgpass -U postgres > " + dir_ + "/initdb.log 2>&1") != 0)
            return fail(why, ReadAll(dir_ + "/initdb.log"));
        // Appended at the end of the file so these settings override the defaults: no TCP
        // listener, only a socket in dir_.
        std::ofstream(dir_ + "/data/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\nunix_socket_directories = '" << dir_ << "'\n";
        // Set before pg_ctl start so that a start which fails partway is still stopped by the
        // destructor.
        started_ = true;
        if (Sh("runuser -u postgres -- " + bin_ + "pg_ctl -D " + dir_ + "/data -o '-p 5432' -l " + dir_ +
               "/server.log -w start > " + dir_ + "/start.log 2>&1") != 0)
            return fail(why, ReadAll(dir_ + "/server.log"));
        return true;
    }
    // psql as the given role.
    int psql(const std::string& user, const std::string& password, const std::string& db, const std::string& args) {
        // -h with a directory means a Unix socket connection. -X ignores any psqlrc, and
        // ON_ERROR_STOP makes a failing statement give a nonzero status. Output is appended so
        // that psql.log can be printed when an assertion fails.
        return Sh("PGPASSWORD=" + password + " " + bin_ + "psql -X -q -v ON_ERROR_STOP=1 -h " + dir_ +
                 " -p 5432 -U " + user + " -d " + db + " " + args + " >> " + dir_ + "/psql.log 2>&1");
    }

private:
    bool fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }
    std::string dir_, bin_;
    bool started_ = false;
};

TEST(CentralDatabase, PostgresAndSqliteGiveTheSameCostTables) {
    const std::string bin = PgBin();
    if (bin.empty() || ::geteuid() != 0 || !getpwnam("postgres"))
        GTEST_SKIP() << "needs root, the postgres user and Debian's postgresql";
    char tmpl[] = "/tmp/vt2bidui-pg-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // Mode 0711 lets the postgres user pass through this folder to reach pgDir, without being able
    // to list it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);  // the server passes
    struct Cleanup {
        std::string d;
        ~Cleanup() { fs::remove_all(d); }
    } cleanup{dir};
    const std::string pgDir = dir + "/pg";
    fs::create_directory(pgDir);
    const std::string password = "zxcvbnmq";
    {
        // Scoped inside this block so the server stops before the tables are compared, and before
        // Cleanup (declared earlier, destroyed later) removes the folder.
        Cluster pg(pgDir, bin);
        std::string why;
        ASSERT_TRUE(pg.start(why)) << why;
        ASSERT_EQ(pg.psql("postgres", "superpw", "postgres",
                          "-c \"CREATE ROLE sysop LOGIN PASSWORD '" + password + "'\" -c \"CREATE DATABASE vt OWNER sysop\""),
                  0)
            << ReadAll(pgDir + "/psql.log");
        ASSERT_EQ(pg.psql("sysop", password, "vt", std::string("-f ") + COST_SQL), 0) << ReadAll(pgDir + "/psql.log");

        // The SQLite database from the same script.
        sqlite3* h = nullptr;
        sqlite3_open((dir + "/vt_local.db").c_str(), &h);
        std::string script = ReadAll(COST_SQL);
        ASSERT_EQ(sqlite3_exec(h, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);

        const std::string ini = dir + "/odbc.ini";
        // vt_central has no credentials, so normal runs log on with the user and password given on
        // the command line. vt_central_admin carries them for --set-password.
        WriteFile(ini, "[vt_local]\nDriver=SQLite3\nDatabase=" + dir + "/vt_local.db\nNoCreat=1\n\n"
                       "[vt_central]\nDriver=PostgreSQL Unicode\nServername=" + pgDir +
                       "\nPort=5432\nDatabase=vt\n\n"
                       "[vt_central_admin]\nDriver=PostgreSQL Unicode\nServername=" + pgDir +
                       "\nPort=5432\nDatabase=vt\nUsername=sysop\nPassword=" + password + "\n");
        for (const char* source : {"vt_local", "vt_central_admin"}) {
            // Stores sysop's password, read from standard input, in each database so the later
            // runs can log on.
            RunResult r = RunProgram({VT2BIDUI, "--set-password", "sysop", source}, ini, password + "\n", dir);
            ASSERT_EQ(r.status, 0) << source << ": " << r.err;
        }

        std::string f11 = "FORMAT 11\r\n";
        for (long i = 1; i <= 3000; ++i) f11 += f11sample::Line(f11sample::Sample(i, 11)) + "\r\n";
        // Both runs receive exactly the same bytes, including these trailing lines.
        f11 += "a,b,c\r\n\r\n";
        for (const char* source : {"vt_local", "vt_central"}) {
            const std::string out = dir + "/" + source;
            fs::create_directory(out);
            WriteFile(out + "/B1.txt", f11);
            WriteFile(out + "/ts_dde.txt", ParamLine(out, "B1.txt", "15341,15347,15345", "B1COST", "B1IMP"));
            RunResult r = RunProgram({VT2BIDUI, "sysop", password, source, out + "/ts_dde.txt"}, ini, "", dir);
            ASSERT_EQ(r.status, 0) << source << ": " << r.err;
        }
        // The server checks its own logon too: a wrong password is refused.
        RunResult wrong = RunProgram({VT2BIDUI, "sysop", "wrongpwd", "vt_central", dir + "/vt_central/ts_dde.txt"}, ini,
                              "", dir);
        // 3 is the status the program gives for a refused logon, as in the SQLite tests.
        EXPECT_EQ(wrong.status, 3) << wrong.err;
    }
    // Identical tables, byte for byte after the header's date of last update.
    for (const char* table : {"/B1COST.dbf", "/B1IMP.dbf"}) {
        std::string a = ReadAll(dir + "/vt_local" + table);
        std::string b = ReadAll(dir + "/vt_central" + table);
        // The 4000-byte floor stops two near-empty tables from passing. The comparison skips the
        // first four bytes of each table.
        ASSERT_GT(a.size(), 4000u) << table;
        ASSERT_EQ(a.size(), b.size()) << table;
        EXPECT_TRUE(a.compare(4, std::string::npos, b, 4, std::string::npos) == 0) << table;
    }
}

}  // namespace
