/*
 * Runs a private PostgreSQL server by shelling out to initdb, pg_ctl and psql from the first
 * version folder under /usr/lib/postgresql that has both initdb and pg_ctl. Start creates the
 * folder, cluster and login role; later methods build their paths from dir_ and, as root, prefix
 * commands with runuser so they run as postgres. Superuser work goes through psql using the
 * password from the file Start writes, while tests connect as kRole with a password-free
 * connection string. Command output lands in log files in the folder, and Start returns their text
 * as the failure reason.
 */
#pragma once
// A throwaway PostgreSQL cluster for the coordination tests and benchmarks: made in a
// temporary folder, listening on a Unix socket there only (no network), with a login role
// and a fresh database per test. As root the server runs as the postgres user (initdb
// refuses root). Stopped and removed on every path.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pgtest {

inline std::string PgBin() {
    // The error_code keeps a missing folder from throwing, giving an empty string and Available()
    // false. Directory order is unspecified, so with several versions any one of them may be
    // picked.
    std::error_code ec;
    for (const auto& v : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(v.path() / "bin/initdb") && std::filesystem::exists(v.path() / "bin/pg_ctl"))
            return (v.path() / "bin/").string();
    return "";
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cluster {
public:
    static constexpr const char* kRole = "worker";
    static constexpr const char* kPassword = "Qw7-coord-secret";

    Cluster() : bin_(PgBin()) {}
    // The stop is attempted whenever started_ is set, including after a failed start. The folder
    // is then removed.
    ~Cluster() {
        if (started_) ctl("-m immediate -w stop");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    bool Available() const { return !bin_.empty(); }

    // false with the reason in why.
    bool Start(std::string& why) {
        char tmpl[] = "/tmp/tsbids-coord-pg-XXXXXX";
        if (!mkdtemp(tmpl)) return fail(why, "mkdtemp");
        dir_ = tmpl;
        // Other users can pass through the folder to reach the socket but cannot list it.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
        std::ofstream(dir_ + "/pwfile") << "superpw\n";
        if (::geteuid() == 0) {
            if (!getpwnam("postgres")) return fail(why, "running as root without a postgres user");
            as_ = "runuser -u postgres -- ";
            if (sh("chown -R postgres " + dir_) != 0) return fail(why, "chown");
        }
        // scram-sha-256 makes both the superuser and the role log in by password. The superuser's
        // password comes from the pwfile written just above.
        if (sh(as_ + bin_ + "initdb -D " + dir_ + "/data -A scram-sha-256 --pwfile=" + dir_ +
               "/pwfile -U postgres > " + dir_ + "/initdb.log 2>&1") != 0)
            return fail(why, ReadAll(dir_ + "/initdb.log"));
        // Appended settings take effect at start: no TCP listener, the socket in the temporary
        // folder, no fsync, and room for many simultaneous test connections.
        std::ofstream(dir_ + "/data/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\nunix_socket_directories = '" << dir_ << "'\nfsync = off\n"
            << "max_connections = 200\n";
        // started_ is set before the start attempt so the destructor also stops a server that
        // started but was reported as failing.
        started_ = true;
        if (ctl("-o '-p 5432' -l " + dir_ + "/server.log -w start") != 0) return fail(why, ReadAll(dir_ + "/server.log"));
        if (Psql("postgres", "-c \"CREATE ROLE " + std::string(kRole) + " LOGIN PASSWORD '" + kPassword + "'\"") != 0)
            return fail(why, ReadAll(dir_ + "/psql.log"));
        return true;
    }
    // A new database owned by the role; its connection string (no password in it).
    std::string NewDatabase(const std::string& name) {
        // Psql's status is ignored here, and the connection string is returned either way.
        Psql("postgres", "-c \"CREATE DATABASE " + name + " OWNER " + kRole + "\"");
        return Conninfo(name);
    }
    std::string Conninfo(const std::string& db) const {
        return "host=" + dir_ + " port=5432 dbname=" + db + " user=" + kRole;
    }
    int Psql(const std::string& db, const std::string& args) {
        // ON_ERROR_STOP makes psql exit non-zero on an SQL error, -X skips any user startup file,
        // and output accumulates in psql.log.
        return sh("PGPASSWORD=superpw " + bin_ + "psql -X -q -v ON_ERROR_STOP=1 -h " + dir_ +
                  " -p 5432 -U postgres -d " + db + " " + args + " >> " + dir_ + "/psql.log 2>&1");
    }
    int Restart() { return ctl("-m fast -w restart -o '-p 5432' -l " + dir_ + "/server.log"); }
    int Stop() { return ctl("-m fast -w stop"); }
    int StartAgain() { return ctl("-o '-p 5432' -l " + dir_ + "/server.log -w start"); }
    const std::string& Dir() const { return dir_; }

private:
    // The caller receives std::system's raw status, and the tests compare it with 0.
    static int sh(const std::string& c) { return std::system(c.c_str()); }
    int ctl(const std::string& args) {
        return sh(as_ + bin_ + "pg_ctl -D " + dir_ + "/data " + args + " >> " + dir_ + "/ctl.log 2>&1");
    }
    bool fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }
    std::string bin_, dir_, as_;
    bool started_ = false;
};

}  // namespace pgtest
