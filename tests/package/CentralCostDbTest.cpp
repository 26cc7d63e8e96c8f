// One cost database for many installations: tsbids-mkdata --cost-db points an installation's
// data source at PostgreSQL and loads the database there once. Against a throwaway cluster (a
// temporary folder, a Unix socket there only, no network): two installations laid out at the
// same time load it once, and a job through each gives what it gives on the local SQLite one.
#include <gtest/gtest.h>
#include <pwd.h>

#include <stdexcept>

#include "data/mkdata/CentralCostDb.h"
#include "tests/package/PackageSupport.h"

using namespace pkgtest;

namespace {

TEST(CostDbConnection, KeywordsAndValuesAsPostgresClientsWriteThem) {
    struct Case {
        const char* text;
        const char *host, *port, *dbname, *user, *sslmode;
    } cases[] = {
        {"host=db1 dbname=vt", "db1", "5432", "vt", "sysop", ""},
        {"  host = /run/pg  port=6543 dbname=vt user=bids sslmode=require ", "/run/pg", "6543", "vt", "bids", "require"},
        {"host='/srv/my pg' dbname='cost \\'db\\''", "/srv/my pg", "5432", "cost 'db'", "sysop", ""},
    };
    for (const Case& c : cases) {
        mkdata::PgConnection p = mkdata::ParsePgConnection(c.text);
        EXPECT_EQ(p.host, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.dbname, c.dbname) << c.text;
        EXPECT_EQ(p.user, c.user) << c.text;
        EXPECT_EQ(p.sslmode, c.sslmode) << c.text;
    }
    // Refused: what would be lost or would write other lines into odbc.ini.
    for (const char* bad : {"dbname=vt", "host=db1", "host=db1 dbname=vt password=x", "host=db1 dbname",
                            "host=db1 dbname=vt port=0", "host=db1 dbname=vt port=99999", "host=db1 dbname=vt port=5x",
                            "host='db1 dbname=vt", "host=db1 dbname='vt\nDriver=/tmp/evil.so'", "host= dbname=vt"})
        EXPECT_THROW(mkdata::ParsePgConnection(bad), std::runtime_error) << bad;
}

TEST(CostDbScript, StatementsSplitOutsideQuotesWithoutComments) {
    const auto statements = mkdata::SplitSqlScript(
        "-- the schema\nCREATE TABLE t (a TEXT); -- a table\n"
        "INSERT INTO t VALUES ('x; -- not a comment');\n\nINSERT INTO t VALUES ('it''s');\n-- end\n");
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "CREATE TABLE t (a TEXT)");
    EXPECT_EQ(statements[1], "INSERT INTO t VALUES ('x; -- not a comment')");
    EXPECT_EQ(statements[2], "INSERT INTO t VALUES ('it''s')");
}

std::string PgBin() {
    std::error_code ec;
    for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(v.path() / "bin/initdb")) return (v.path() / "bin/").string();
    return "";
}

// A cluster of the postgres user in dir/data, listening on a socket in dir only; stopped on
// every path.
class Cluster {
public:
    Cluster(const std::string& dir, const std::string& bin) : dir_(dir), bin_(bin) {}
    ~Cluster() {
        if (started_) Sh("runuser -u postgres -- " + bin_ + "pg_ctl -D " + dir_ + "/data -m fast -w stop > /dev/null 2>&1");
    }
    std::string start() {
        WriteFile(dir_ + "/pgpass", "superpw\n");
        if (Sh("chown -R postgres " + dir_ + " && chmod 0755 " + dir_) != 0) return "chown";
        if (Sh("runuser -u postgres -- " + bin_ + "initdb -D " + dir_ + "/data -A scram-sha-256 --pwfile=" + dir_ +
               "/pgpass -U postgres > " + dir_ + "/initdb.log 2>&1") != 0)
            return ReadAll(dir_ + "/initdb.log");
        std::ofstream(dir_ + "/data/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\nunix_socket_directories = '" << dir_ << "'\n";
        started_ = true;
        if (Sh("runuser -u postgres -- " + bin_ + "pg_ctl -D " + dir_ + "/data -o '-p 5432' -l " + dir_ +
               "/server.log -w start > /dev/null 2>&1") != 0)
            return ReadAll(dir_ + "/server.log");
        return "";
    }
    // The first column of the query's rows, one a line, as the given role.
    std::string psql(const std::string& user, const std::string& password, const std::string& db,
                     const std::string& sql) {
        return Output("PGPASSWORD=" + password + " " + bin_ + "psql -X -q -At -h " + dir_ + " -p 5432 -U " + user +
                      " -d " + db + " -c \"" + sql + "\" 2>&1");
    }

private:
    std::string dir_, bin_;
    bool started_ = false;
};

TEST(CentralCostDb, TwoInstallationsLoadItOnceAndCostAJobAsTheLocalDatabaseDoes) {
    const std::string bin = PgBin();
    if (bin.empty() || ::geteuid() != 0 || !getpwnam("postgres"))
        GTEST_SKIP() << "needs root, the postgres user and Debian's postgresql";
    TempDir tmp("central-db");
    const std::string dir = tmp.path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);  // the server passes
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    const std::string pgDir = dir + "/pg";
    fs::create_directory(pgDir);
    Cluster pg(pgDir, bin);
    const std::string why = pg.start();
    ASSERT_EQ(why, "");
    const std::string password = "qwertzui";
    ASSERT_EQ(pg.psql("postgres", "superpw", "postgres", "CREATE ROLE sysop LOGIN PASSWORD '" + password + "'"), "");
    ASSERT_EQ(pg.psql("postgres", "superpw", "postgres", "CREATE DATABASE vt OWNER sysop"), "");

    // The reference: an installation on its own SQLite database.
    const std::string local = dir + "/local";
    ASSERT_EQ(Sh(std::string(MKDATA) + " " + local + " > " + dir + "/local.log 2>&1"), 0) << ReadAll(dir + "/local.log");

    // Two central ones, laid out at the same moment.
    const std::string connection = "host=" + pgDir + " port=5432 dbname=vt";
    const std::string central[] = {dir + "/central1", dir + "/central2"};
    ASSERT_EQ(Sh("for n in 1 2; do printf '%s\\n' " + password + " | " MKDATA " --cost-db '" + connection + "' " + dir +
                 "/central$n > " + dir + "/central$n.log 2>&1 & done; wait"),
              0);
    int loads = 0;
    for (const std::string& home : central) {
        const std::string out = ReadAll(home + ".log");
        ASSERT_NE(out.find("Installation laid out"), std::string::npos) << out;
        loads += out.find("Cost database vt loaded on") != std::string::npos;
        const std::string ini = ReadAll(home + "/odbc.ini");
        EXPECT_NE(ini.find("Servername=" + pgDir + "\n"), std::string::npos) << ini;
        EXPECT_EQ(ini.find(password), std::string::npos) << ini;
        EXPECT_FALSE(fs::exists(home + "/Data/vt_local.db"));
    }
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(pg.psql("sysop", password, "vt", "SELECT count(*) FROM vt_models"), "3\n");
    EXPECT_EQ(pg.psql("sysop", password, "vt", "SELECT count(*) FROM vt_users"), "1\n");
    const std::string unitCosts = pg.psql("sysop", password, "vt", "SELECT count(*) FROM vt_unit_costs");

    // Once more on the loaded database: nothing doubled.
    const std::string third = dir + "/central3";
    ASSERT_EQ(Sh("printf '%s\\n' " + password + " | " MKDATA " --cost-db '" + connection + "' --no-template " +
                 third + " > " + third + ".log 2>&1"),
              0)
        << ReadAll(third + ".log");
    EXPECT_NE(ReadAll(third + ".log").find("was loaded already"), std::string::npos);
    EXPECT_EQ(pg.psql("sysop", password, "vt", "SELECT count(*) FROM vt_unit_costs"), unitCosts);

    // A wrong password: refused by the server, and not told.
    const std::string wrong = dir + "/wrong";
    EXPECT_EQ(Sh("printf 'nottheone\\n' | " MKDATA " --cost-db '" + connection + "' --no-template " + wrong + " > " +
                 wrong + ".log 2>&1"),
              1);
    EXPECT_NE(ReadAll(wrong + ".log").find("cannot connect to the cost database"), std::string::npos)
        << ReadAll(wrong + ".log");
    EXPECT_EQ(ReadAll(wrong + ".log").find("nottheone"), std::string::npos);
    // The installation does not name a server it could not reach (nor leaves a fresh file).
    EXPECT_FALSE(fs::exists(wrong + "/odbc.ini"));
    for (const auto& e : fs::directory_iterator(wrong))
        EXPECT_EQ(e.path().filename().string().rfind(".tsbids-", 0), std::string::npos) << e.path();

    // The same job through each: the same tables and raw export.
    std::map<std::string, std::string> expected;
    for (const std::string& home : {local, central[0], central[1]}) {
        AddJobFolders(home);
        ASSERT_EQ(DropJob(MKBID, home), 0);
        ASSERT_EQ(Sh("cd " + home + " && " TSBIDS " --home " + home + " --once > " + home + "/once.log 2>&1"), 0)
            << home << ": " << ReadAll(home + "/once.log");
        std::map<std::string, std::string> got = Deliverables(home + "/output");
        for (auto it = got.begin(); it != got.end();)
            // The office stamps its own time; the job record names its installation and times.
            it = it->first.ends_with(".xls") || it->first.ends_with(".job.json") ? got.erase(it) : std::next(it);
        ASSERT_EQ(got.size(), 7u) << home;
        if (expected.empty())
            expected = got;
        else
            for (const auto& [name, bytes] : expected) EXPECT_TRUE(got[name] == bytes) << home << ": " << name;
    }
}

}  // namespace
