// What one part of vt2bidui pays before its first record, step by step: the process start
// (through setpriv, as the bid system starts it), the ODBC connection (SQLite and, where a
// throwaway PostgreSQL cluster can be made, PostgreSQL), the user's hash, the argon2id check,
// the model data, and a job logon key used up and kept; then the whole program on one record
// logging on by the password and by the job's key. Medians of the rounds, wall seconds.
//   bench_costmodel_start [rounds] [--vs OTHER_VT2BIDUI]      default: 15 rounds
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engines/costmodel/CostDb.h"
#include "engines/costmodel/LogonKey.h"
#include "tests/costmodel/CostModelRun.h"
#include "tests/costmodel/Format11Sample.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// The one password for sysop everywhere: fed on standard input to --set-password and to the whole
// runs, and passed to StepsInChild for the direct logon.
constexpr const char* kPassword = "benchpwd";

// Uses the steady clock, so changes to the system time during a round do not bend the measured
// seconds.
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes the vector by value, so sorting leaves the caller's samples alone; empty gives 0. Example:
// {3,1,2} sorts to {1,2,3} and gives 2; {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Spawned {
    // -1 unless the child exited normally, so a child killed by a signal counts as failed.
    int status = -1;
    double wall = 0, cpu = 0;
};

// argv with ODBCINI, standard input from a pipe holding input, output and errors to /dev/null.
Spawned Spawn(const std::vector<std::string>& argv, const std::string& odbcIni, const std::string& input = "") {
    // The input is written and the write end closed before the fork, so the child reads the input
    // and then end of file.
    int in[2];
    if (::pipe(in) != 0) std::exit(1);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Taken before fork, so the wall time covers fork, exec, the program's whole run and its exit.
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("ODBCINI", odbcIni.c_str(), 1);
        // The pointers refer into argv's strings, which live until execv replaces the child, so
        // the array stays valid for the call.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails; 127 is nonzero, so callers treat it as a failed run, and
        // _exit skips the atexit work copied from the parent.
        _exit(127);
    }
    ::close(in[0]);
    int st = 0;
    struct rusage ru {};
    ::wait4(pid, &st, 0, &ru);
    Spawned s;
    s.wall = Since(t0);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // User plus system CPU of the child from wait4. Example: user 0.3 s and system 0.8 s, both as
    // microseconds, give 1.1.
    s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return s;
}

// 32 random bytes become 64 hex digits; hex needs 65 chars for the terminator.
std::string NewKey() {
    unsigned char k[32];
    randombytes_buf(k, sizeof k);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, k, sizeof k);
    return hex;
}

// The steps of a logon inside a fresh process (so the driver is loaded as in a real run).
struct Steps {
    // Seconds of each step. The struct goes through the pipe as raw bytes, which works because
    // both sides are the same program.
    double connect = 0, hash = 0, verify = 0, verifyCpu = 0, load = 0, take = 0, keep = 0;
    bool ok = false;
};

// CPU of the calling thread only, so verifyCpu holds just the argon2id check and not other
// threads.
double ThreadCpu() {
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The child runs the steps in this order: connect, read the hash, verify the password against it,
// load, keep a key, then take it. Each step needs the ones before it to have succeeded.
Steps StepsInChild(const std::string& odbcIni, const std::string& dataSource, const std::string& user,
                   const std::string& password, const std::string& folder) {
    int p[2];
    if (::pipe(p) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        ::setenv("ODBCINI", odbcIni.c_str(), 1);
        Steps s;
        vt::CostDb db;
        auto t = Clock::now();
        // Through ok, a failure makes every later step short-circuit, but its time is still
        // recorded.
        bool ok = db.connect(dataSource, user, password) == vt::CostDb::Status::Ok;
        s.connect = Since(t);
        std::string hash, error;
        t = Clock::now();
        ok = ok && db.logonHash(user, hash) == vt::CostDb::Status::Ok;
        s.hash = Since(t);
        t = Clock::now();
        const double c0 = ThreadCpu();
        ok = ok && vt::CostDb::verifyLogon(hash, password, error) == vt::CostDb::Status::Ok;
        s.verifyCpu = ThreadCpu() - c0;
        s.verify = Since(t);
        vt::CostData data;
        t = Clock::now();
        ok = ok && db.load(data) == vt::CostDb::Status::Ok;
        s.load = Since(t);
        // The key is bound to the user, the output folder and the parent process's id.
        const std::string digest = vt::KeyDigest(NewKey(), vt::KeyBinding(user, folder, ::getppid()));
        const long long now = static_cast<long long>(std::time(nullptr));
        t = Clock::now();
        // The key is kept for 60 seconds from now, and it must be kept before it can be taken
        // below.
        ok = ok && db.keepLogonKey(user, digest, now, now + 60) == vt::CostDb::Status::Ok;
        s.keep = Since(t);
        bool taken = false;
        t = Clock::now();
        // The call must succeed and also report the key as taken, or the round fails.
        ok = ok && db.takeLogonKey(user, digest, now, taken) == vt::CostDb::Status::Ok && taken;
        s.take = Since(t);
        s.ok = ok;
        (void)!::write(p[1], &s, sizeof s);
        // _exit, so the parent's atexit handlers and static destructors do not run a second time
        // in the child.
        _exit(0);
    }
    ::close(p[1]);
    Steps s;
    // A short read, for instance when the child died, marks the round as failed, and main then
    // stops.
    if (::read(p[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s.ok = false;
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return s;
}

int Sh(const std::string& command) { return std::system(command.c_str()); }

// A throwaway PostgreSQL cluster on a Unix socket in dir (root and Debian's postgresql needed).
struct Postgres {
    // bin ends in a slash and stays empty when no initdb was found.
    std::string dir, bin;
    bool started = false;
    // Stops the server on every return from main, including the early error returns.
    ~Postgres() { stop(); }
    void stop() {
        if (started) Sh("runuser -u postgres -- " + bin + "pg_ctl -D " + dir + "/data -m fast -w stop >/dev/null 2>&1");
        started = false;
    }
    // Returns false when there is no initdb, when the process is not root, when there is no
    // postgres user, or when a command fails.
    bool start(const std::string& password) {
        std::error_code ec;
        // The error code keeps a missing /usr/lib/postgresql from throwing; when several versions
        // are present, the last one listed wins.
        for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(v.path() / "bin/initdb")) bin = (v.path() / "bin/").string();
        if (bin.empty() || ::geteuid() != 0 || !getpwnam("postgres")) return false;
        fs::create_directories(dir);
        costtest::WriteFile(dir + "/pgpass", "superpw\n");
        // The postgres user must own the folder to write the cluster there, and 0755 lets clients
        // reach the socket in it.
        if (Sh("chown -R postgres " + dir + " && chmod 0755 " + dir) != 0) return false;
        if (Sh("runuser -u postgres -- " + bin + "initdb -D " + dir + "/data -A scram-sha-256 --pwfile=" + dir +
               "/pgpass -U postgres >/dev/null 2>&1") != 0)
            return false;
        // No TCP listening at all: the server is reachable only by the Unix socket in dir.
        Sh("printf \"listen_addresses = ''\\nunix_socket_directories = '" + dir + "'\\n\" >> " + dir +
           "/data/postgresql.conf");
        // Set before pg_ctl start, so a server that half started is still stopped by stop().
        started = true;
        if (Sh("runuser -u postgres -- " + bin + "pg_ctl -D " + dir + "/data -o '-p 5432' -l " + dir +
               "/server.log -w start >/dev/null 2>&1") != 0)
            return false;
        // -X skips the user's psqlrc, and ON_ERROR_STOP makes a failed statement give a nonzero
        // exit.
        auto psql = [&](const std::string& user, const std::string& pw, const std::string& db, const std::string& args) {
            return Sh("PGPASSWORD=" + pw + " " + bin + "psql -X -q -v ON_ERROR_STOP=1 -h " + dir + " -p 5432 -U " +
                      user + " -d " + db + " " + args + " >/dev/null 2>&1");
        };
        // Creates the sysop role and the vt database as superuser, then loads the COST_SQL schema
        // as sysop.
        return psql("postgres", "superpw", "postgres",
                    "-c \"CREATE ROLE sysop LOGIN PASSWORD '" + password + "'\" -c \"CREATE DATABASE vt OWNER sysop\"") ==
                   0 &&
               psql("sysop", password, "vt", std::string("-f ") + COST_SQL) == 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string other;
    for (int i = 1; i < argc; ++i) {
        // --vs takes the next argument; anything else is the round count, and a non-number gives
        // atoi's 0, raised to 1.
        if (std::strcmp(argv[i], "--vs") == 0 && i + 1 < argc) other = argv[++i];
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    // libsodium must be initialised before randombytes_buf in NewKey.
    if (sodium_init() < 0) return 1;
    char tmpl[] = "/tmp/bench-costmodel-start-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
    const std::string db = dir + "/vt_local.db";
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    if (sqlite3_exec(h, costtest::ReadAll(COST_SQL).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot load %s\n", COST_SQL);
        return 1;
    }
    sqlite3_close(h);
    const std::string pgDir = dir + "/pg";
    Postgres pg{pgDir, ""};
    const bool havePg = pg.start(kPassword);
    const std::string ini = dir + "/odbc.ini";
    // vt_central carries no credentials, so the program must log on itself; vt_central_admin
    // carries sysop's, for setting the password.
    costtest::WriteFile(ini, "[vt_local]\nDriver=SQLite3\nDatabase=" + db + "\nNoCreat=1\n\n[vt_central]\nDriver=PostgreSQL Unicode\nServername=" +
                                 pgDir + "\nPort=5432\nDatabase=vt\n\n[vt_central_admin]\nDriver=PostgreSQL Unicode\nServername=" + pgDir +
                                 "\nPort=5432\nDatabase=vt\nUsername=sysop\nPassword=" + kPassword + "\n");
    std::vector<std::string> sources{"vt_local"};
    if (Spawn({VT2BIDUI, "--set-password", "sysop", "vt_local"}, ini, std::string(kPassword) + "\n").status != 0) {
        std::fprintf(stderr, "cannot set the password\n");
        return 1;
    }
    // The PostgreSQL source is measured only when the cluster started and the password could be
    // set there.
    if (havePg && Spawn({VT2BIDUI, "--set-password", "sysop", "vt_central_admin"}, ini, std::string(kPassword) + "\n")
                          .status == 0)
        sources.push_back("vt_central");
    else
        std::printf("(no PostgreSQL cluster could be made here: SQLite only)\n");

    const std::string out = dir + "/out";
    fs::create_directories(out);
    // One Format 11 record, so the whole runs below time almost only the work before the first
    // record.
    costtest::WriteFile(out + "/B1.txt", "FORMAT 11\r\n" + f11sample::Line(f11sample::Sample(1, 7)) + "\r\n");
    costtest::WriteFile(out + "/ts_dde.txt", costtest::ParamLine(out, "B1.txt", "15341,15347,15345", "B1COST", "B1IMP"));
    const std::string param = out + "/ts_dde.txt";

    std::printf("vt2bidui before its first record, median of %d rounds (wall ms; CPU ms where said)\n\n", rounds);
    std::vector<double> bare, viaSetpriv;
    // Bare and setpriv starts alternate within each round, so a slow spell of the machine affects
    // both alike.
    for (int i = 0; i < rounds; ++i) {
        // With no arguments the program only prints its usage and ends.
        bare.push_back(Spawn({VT2BIDUI}, ini).wall);
        viaSetpriv.push_back(Spawn({"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", VT2BIDUI}, ini).wall);
    }
    std::printf("%-58s %8.1f\n", "process start and end (usage, no work)", 1000 * Median(bare));
    std::printf("%-58s %8.1f\n", "  the same through setpriv --pdeathsig, as the bid system", 1000 * Median(viaSetpriv));

    for (const std::string& source : sources) {
        std::vector<double> connect, hash, verify, verifyCpu, load, take, keep;
        for (int i = 0; i < rounds; ++i) {
            Steps s = StepsInChild(ini, source, "sysop", kPassword, out);
            if (!s.ok) {
                std::fprintf(stderr, "the steps failed on %s\n", source.c_str());
                return 1;
            }
            connect.push_back(s.connect);
            hash.push_back(s.hash);
            verify.push_back(s.verify);
            verifyCpu.push_back(s.verifyCpu);
            load.push_back(s.load);
            take.push_back(s.take);
            keep.push_back(s.keep);
        }
        std::printf("\n%s (%s):\n", source.c_str(), source == "vt_local" ? "SQLite" : "PostgreSQL, Unix socket");
        std::printf("%-58s %8.1f\n", "  ODBC connection (driver loaded, logon to the server)", 1000 * Median(connect));
        std::printf("%-58s %8.1f\n", "  the user's argon2id hash read", 1000 * Median(hash));
        std::printf("%-58s %8.1f  (CPU %.1f)\n", "  argon2id check of the password", 1000 * Median(verify),
                    1000 * Median(verifyCpu));
        std::printf("%-58s %8.1f\n", "  model data loaded", 1000 * Median(load));
        std::printf("%-58s %8.1f\n", "  job logon key kept (end of a part)", 1000 * Median(keep));
        std::printf("%-58s %8.1f\n", "  job logon key used up (start of the next)", 1000 * Median(take));

        // Makes rounds+1 runs. With chain, each run is given a fresh key to keep, and the next run
        // logs on with it. Example with rounds=2: run 0 uses the password and keeps k0; run 1 uses
        // k0 and keeps k1; run 2 uses k1; run 0 is dropped, so two samples remain.
        auto whole = [&](const std::string& program, bool chain) {
            std::vector<double> wall, cpu;
            std::string current;
            int failures = 0;
            for (int i = 0; i <= rounds; ++i) {
                std::string input = std::string(kPassword) + "\n";
                const std::string next = NewKey();
                if (chain) {
                    if (!current.empty()) input += "logon-key " + current + "\n";
                    input += "next-logon-key " + next + "\n";
                }
                Spawned s = Spawn({"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", program, "sysop", "-", source, param},
                                  ini, input);
                // Failed runs are counted and reported, but their times still go into the medians.
                if (s.status != 0) ++failures;
                current = next;
                if (i == 0 && chain) continue;   // the first part logs on by the password
                wall.push_back(s.wall);
                cpu.push_back(s.cpu);
            }
            if (failures) std::fprintf(stderr, "%d runs of %s failed\n", failures, program.c_str());
            return std::make_pair(Median(wall), Median(cpu));
        };
        auto show = [](const char* what, std::pair<double, double> t) {
            std::printf("%-58s %8.1f  (CPU %.1f)\n", what, 1000 * t.first, 1000 * t.second);
        };
        if (!other.empty()) show("  whole run on one record, other program (password)", whole(other, false));
        show("  whole run on one record, logon by the password", whole(VT2BIDUI, false));
        show("  whole run on one record, logon by the job's key", whole(VT2BIDUI, true));
    }
    std::printf("\nGoal: under 50 ms a part before its first record (the runs after a job's first).\n");
    // Stopped explicitly, so the server is down before its files are removed below.
    pg.stop();
    fs::remove_all(dir);
    return 0;
}
