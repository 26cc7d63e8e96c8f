// The Debian package as an administrator uses it, as root: built with cpack, installed with
// apt-get (its dependencies are on this machine already), an installation laid out with the
// installed tsbids-mkdata and a job run by the installed tsbids --once; then the service's
// command line as its unit gives it (this machine runs no systemd): the user, the working
// folder, the credential folder and the file system sandbox, a job delivered, SIGTERM while
// a job runs, a clean end.
// Last the package is removed, leaving the installation and its credential only, and purged.
// The machine is left as found: the test skips when a tsbids package is installed already.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "tests/package/PackageSupport.h"

using namespace pkgtest;
using namespace std::chrono_literals;

namespace {

// The value of "Key=" in the unit's [Service] section, %i replaced by the instance name.
std::string UnitValue(const std::string& unit, const std::string& key, const std::string& instance) {
    std::istringstream in(unit);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') section = line;
        if (section != "[Service]" || line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        for (size_t at; (at = value.find("%i")) != std::string::npos;) value.replace(at, 2, instance);
        return value;
    }
    return "";
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return done();
}

// Every log file's text (the log lies below the working folder).
std::string LogText(const std::string& home) {
    std::string text;
    for (int day = 1; day <= 7; ++day) text += ReadAll(home + "/log/TSBids" + std::to_string(day) + ".log");
    return text;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a package system-wide: needs root";
        if (Sh("command -v apt-get dpkg-deb cpack > /dev/null") != 0) GTEST_SKIP() << "needs apt-get, dpkg-deb, cpack";
        // One package test on this machine at a time, whoever runs it.
        lock_ = ::open("/run/lock/tsbids-package-test", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
        if (Sh("dpkg-query -W -f='${Status}' tsbids 2>/dev/null | grep -q 'ok installed'") == 0)
            GTEST_SKIP() << "a tsbids package is installed here already; the test would replace it";
        hadUser_ = getpwnam("tsbids") != nullptr;
        std::mt19937_64 random(std::random_device{}());
        instance_ = "pkgtest" + std::to_string(random() % 1000000000);
    }
    void TearDown() override {
        if (instance_.empty()) return;
        if (service_ > 0) {
            ::kill(service_, SIGKILL);
            ::waitpid(service_, nullptr, 0);
        }
        Sh("dpkg --purge tsbids > /dev/null 2>&1");
        std::error_code ec;
        fs::remove_all("/var/lib/tsbids/" + instance_, ec);
        fs::remove_all("/etc/tsbids/" + instance_, ec);
        if (!hadUser_) {
            Sh("deluser --system --quiet tsbids > /dev/null 2>&1; delgroup --system --quiet tsbids > /dev/null 2>&1");
            fs::remove_all("/var/lib/tsbids", ec);   // made by this test's install
            fs::remove_all("/etc/tsbids", ec);
        }
        if (lock_ >= 0) ::close(lock_);
    }

    // Starts the unit's command line as its user, in its working folder, with the environment
    // the service manager gives (the credential folder among it), output to journal; in a
    // mount namespace of its own with the file system sandbox the unit asks for, as far as
    // mounts make it: ProtectSystem=strict (everything read-only), ReadWritePaths=,
    // ProtectHome= (empty home folders), PrivateTmp= (empty /tmp and /var/tmp), and
    // NoNewPrivileges=.
    void StartService(const std::string& unit, const std::string& credentials, const std::string& journal) {
        const std::string user = UnitValue(unit, "User", instance_);
        passwd* pw = getpwnam(user.c_str());
        ASSERT_NE(pw, nullptr) << user;
        std::string script = "set -e\n";
        if (UnitValue(unit, "ProtectSystem", instance_) == "strict")
            script += "findmnt -rn -o TARGET | grep -E '^/($|usr|etc|var|opt|srv|boot|home|root|run|tmp)' |"
                      " while read -r m; do mount -o remount,bind,ro \"$m\"; done\n";
        for (const std::string& path : Words(UnitValue(unit, "ReadWritePaths", instance_)))
            script += "mount --bind " + path + " " + path + " && mount -o remount,bind,rw " + path + "\n";
        if (UnitValue(unit, "ProtectHome", instance_) == "yes")
            script += "for d in /home /root /run/user; do [ ! -d $d ] || mount -t tmpfs -o ro,mode=0755 tmpfs $d; done\n";
        if (UnitValue(unit, "PrivateTmp", instance_) == "yes")
            script += "mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=1777 tmpfs /var/tmp\n";
        script += "cd " + UnitValue(unit, "WorkingDirectory", instance_) + "\n";
        script += "exec /usr/bin/setpriv --reuid=" + user + " --regid=" + user + " --init-groups" +
                  (UnitValue(unit, "NoNewPrivileges", instance_) == "yes" ? " --no-new-privs" : "") + " -- " +
                  UnitValue(unit, "ExecStart", instance_) + "\n";
        std::vector<std::string> args = {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                                         script};
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                        "HOME=" + std::string(pw->pw_dir), "USER=" + user, "LOGNAME=" + user,
                                        "CREDENTIALS_DIRECTORY=" + credentials};
        for (const std::string& w : Words(UnitValue(unit, "Environment", instance_))) env.push_back(w);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        ASSERT_EQ(posix_spawn(&service_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    int lock_ = -1;
    bool hadUser_ = false;
    std::string instance_;
    pid_t service_ = -1;
};

TEST_F(Package, InstallLayOutRunAsTheServiceWouldAndRemove) {
    TempDir tmp("package");
    const std::string dir = tmp.path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    // Build and install.
    ASSERT_EQ(Sh("cpack -G DEB --config " BUILD_DIR "/CPackConfig.cmake -B " + dir + "/deb > " + dir +
                 "/cpack.log 2>&1"),
              0)
        << ReadAll(dir + "/cpack.log");
    const std::string deb = Output("ls " + dir + "/deb/tsbids_*.deb | head -1");
    ASSERT_FALSE(deb.empty());
    const std::string debPath = deb.substr(0, deb.size() - 1);
    EXPECT_NE(Output("dpkg-deb -f " + debPath + " Depends").find("libreoffice-calc-nogui"), std::string::npos);
    // Debian's checks: no error (warnings are printed); its documents and manual pages.
    if (Sh("command -v lintian > /dev/null") == 0) {
        const std::string lint = Output("lintian --no-cfg --fail-on error " + debPath + " 2>&1; echo status=$?");
        EXPECT_NE(lint.find("status=0"), std::string::npos) << lint;
        EXPECT_EQ(lint.find("\nE: "), std::string::npos) << lint;
        std::cout << lint;
    }
    const std::string contents = Output("dpkg-deb -c " + debPath);
    for (const char* file : {"./usr/share/doc/tsbids/copyright", "./usr/share/doc/tsbids/changelog.gz",
                             "./usr/share/man/man1/tsbids.1.gz", "./usr/share/man/man1/tsbids-mkdata.1.gz",
                             "./usr/share/man/man1/tsbids-mkbid.1.gz", "./usr/lib/systemd/system/tsbids-web@.service"})
        EXPECT_NE(contents.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << contents;
    ASSERT_EQ(Sh("DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends " + debPath + " > " +
                 dir + "/apt.log 2>&1"),
              0)
        << ReadAll(dir + "/apt.log");
    passwd* pw = getpwnam("tsbids");
    ASSERT_NE(pw, nullptr);
    EXPECT_LT(pw->pw_uid, 1000u);   // a system user
    EXPECT_EQ(std::string(pw->pw_dir), "/var/lib/tsbids");
    struct stat st {};
    ASSERT_EQ(::stat("/var/lib/tsbids", &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    if (Sh("command -v systemd-analyze > /dev/null") == 0) {
        for (const std::string unit : {"tsbids@", "tsbids-web@"}) {
            EXPECT_EQ(Sh("systemd-analyze verify --man=no " + unit + instance_ + ".service > " + dir + "/verify.log 2>&1"),
                      0)
                << ReadAll(dir + "/verify.log");
        }
    }
    // The manual page the web unit names opens (man:tsbids(1)).
    if (Sh("command -v man > /dev/null") == 0) {
        EXPECT_NE(Output("man -P cat tsbids 2>&1").find("upload"), std::string::npos) << Output("man -P cat tsbids 2>&1");
    }

    // An installation laid out by the installed generator, and a job through tsbids --once.
    const std::string home = "/var/lib/tsbids/" + instance_;
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ASSERT_EQ(Sh("/usr/bin/tsbids-mkdata " + home + " > " + dir + "/mkdata.log 2>&1"), 0) << ReadAll(dir + "/mkdata.log");
    AddJobFolders(home);
    ASSERT_EQ(DropJob("/usr/bin/tsbids-mkbid", home), 0);
    ASSERT_EQ(Sh("cd " + home + " && /usr/bin/tsbids --home " + home + " --once > " + dir + "/once.log 2>&1"), 0)
        << ReadAll(dir + "/once.log");
    for (const char* name : kDelivered) EXPECT_TRUE(fs::exists(home + "/output/" + name)) << name;
    fs::remove_all(home + "/output");
    fs::create_directory(home + "/output");

    // The service's password as a credential, set in the cost database as an administrator does.
    const std::string password = "srvpassw";
    ASSERT_EQ(Sh("printf '%s\\n' " + password + " | ODBCINI=" + home + "/odbc.ini " + home +
                 "/vt2bidui --set-password sysop vt_local > " + dir + "/setpw.log 2>&1"),
              0)
        << ReadAll(dir + "/setpw.log");
    const std::string etc = "/etc/tsbids/" + instance_;
    fs::create_directories(etc);
    WriteFile(etc + "/cost-password", password);
    ::chmod((etc + "/cost-password").c_str(), 0600);
    // What LoadCredential= hands the service: a folder of its own, readable by its user only.
    // (below /run, as the service manager keeps them: the private /tmp would hide them).
    char credTemplate[] = "/run/tsbids-credentials-XXXXXX";
    ASSERT_NE(::mkdtemp(credTemplate), nullptr);
    const std::string credentials = credTemplate;
    struct RemoveCredentials {
        std::string d;
        ~RemoveCredentials() { fs::remove_all(d); }
    } removeCredentials{credentials};
    fs::copy_file(etc + "/cost-password", credentials + "/cost-password");
    ASSERT_EQ(Sh("chown -R tsbids: " + credentials + " " + home + " && chmod 0500 " + credentials), 0);

    const std::string unit = ReadAll("/usr/lib/systemd/system/tsbids@.service");
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(UnitValue(unit, "LoadCredential", instance_), "cost-password:" + etc + "/cost-password");
    const std::string journal = dir + "/journal";
    StartService(unit, credentials, journal);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(2s);
    int early = 0;
    ASSERT_EQ(::waitpid(service_, &early, WNOHANG), 0) << "ended with " << early << ": " << ReadAll(journal);

    // A job dropped into the input folder is delivered by the next cycle (every 10 s). A job
    // file is taken only when the service's user may write it (the test for a complete file).
    ASSERT_EQ(Sh("/usr/bin/tsbids-mkbid --lines 300 --out " + dir + "/ACME_1226_NAR.TXT > /dev/null && chown tsbids " +
                 dir + "/ACME_1226_NAR.TXT && mv " + dir + "/ACME_1226_NAR.TXT " + home + "/input/"),
              0);
    // Costed, so the password came from the credential: the one sealed in the settings is no
    // longer the database's, and its key is root's.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(home + "/output/ACMEFR1.xls"); }, 60s))
        << ReadAll(journal) << LogText(home);
    for (const char* name : kDelivered) EXPECT_TRUE(fs::exists(home + "/output/" + name)) << name;

    // SIGTERM while a job runs: the job is finished and delivered, then the program ends.
    ASSERT_EQ(Sh("/usr/bin/tsbids-mkbid --lines 20000 --seed 3 --out " + dir + "/BIG_1226_NAR.TXT > /dev/null && chown tsbids " +
                 dir + "/BIG_1226_NAR.TXT && mv " + dir + "/BIG_1226_NAR.TXT " + home + "/input/"),
              0);
    ASSERT_TRUE(WaitFor([&] { return fs::is_empty(home + "/input"); }, 30s));
    ASSERT_EQ(::kill(service_, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(service_, &status, WNOHANG) == service_; }, 120s));
    service_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadAll(journal);
    EXPECT_TRUE(fs::exists(home + "/output/BIGFR1.xls")) << LogText(home);
    const std::string log = LogText(home);
    EXPECT_EQ(log.substr(log.rfind(" - ") + 3, 7), "End Log");
    EXPECT_EQ(ReadAll(journal).find("ERROR"), std::string::npos) << ReadAll(journal);

    // Removed: nothing of the package stays but the installation and its credential.
    std::vector<std::string> files;
    for (const std::string& line : Words(Output("dpkg-deb -c " + debPath + " | awk '$1 !~ /^d/ {print $6}'")))
        files.push_back(line.substr(1));   // "./usr/bin/tsbids"
    ASSERT_GT(files.size(), 8u);
    ASSERT_EQ(Sh("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tsbids > " + dir + "/remove.log 2>&1"), 0)
        << ReadAll(dir + "/remove.log");
    for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    for (const char* dirGone : {"/usr/lib/tsbids", "/usr/share/tsbids", "/usr/share/doc/tsbids"})
        EXPECT_FALSE(fs::exists(dirGone)) << dirGone;
    EXPECT_TRUE(fs::exists(home + "/output/BIGH.dbf"));
    EXPECT_TRUE(fs::exists(home + "/TSBids.Ini"));
    EXPECT_TRUE(fs::exists(etc + "/cost-password"));
    EXPECT_NE(getpwnam("tsbids"), nullptr);

    // Purged: the installations are the carrier's and stay too.
    ASSERT_EQ(Sh("dpkg --purge tsbids > " + dir + "/purge.log 2>&1"), 0) << ReadAll(dir + "/purge.log");
    EXPECT_TRUE(fs::exists(home + "/TSBids.Ini"));
    EXPECT_NE(ReadAll(dir + "/purge.log").find("/var/lib/tsbids is kept"), std::string::npos)
        << ReadAll(dir + "/purge.log");
}

}  // namespace
