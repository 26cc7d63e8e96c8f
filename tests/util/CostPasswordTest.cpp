// The sealed cost-model password: key file, sealing, the settings file, the systemd
// credential, and "tsbids --set-cost-password".
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/CostPassword.h"
#include "support/TestHome.h"

using testsupport::TestHome;
namespace fs = std::filesystem;

namespace {

// The secret holds a blank, a comma and double quotes. Tests search for its "Tr0ub4dor" part to
// show the plain text never appears in sealed text, files, messages or output.
const std::string kSecret = "Tr0ub4dor &3, \"quoted\"";

class CostPassword : public ::testing::Test {
protected:
    void SetUp() override {
        // XDG_CONFIG_HOME points into the test home, so the key file lands under config/tsbids as
        // keyFile() expects. CREDENTIALS_DIRECTORY is removed so an inherited value cannot steer
        // Load; TearDown removes it again because a test sets it.
        setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
        unsetenv("CREDENTIALS_DIRECTORY");
    }
    void TearDown() override { unsetenv("CREDENTIALS_DIRECTORY"); }
    std::string ini() const { return home.path("TSBids.Ini"); }
    std::string keyFile() const { return home.path("config/tsbids/cost-password.key"); }
    static mode_t mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Only permission and mode bits are kept. If stat fails, the zeroed struct gives 0.
        return st.st_mode & 07777;
    }
    // The text of the error an operation throws; empty when it throws none.
    template <class Fn>
    static std::string errorOf(Fn fn) {
        // Only std::runtime_error is caught and turned into text. Any other exception escapes and
        // fails the test.
        try {
            fn();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    TestHome home;
};

}  // namespace

TEST_F(CostPassword, SealsWithAFreshNonceUnderAPrivateKey) {
    // Two seals of the same secret differ, yet each opens back to it. The first seal also creates
    // the 32-byte key file with mode 0600 in a folder with mode 0700.
    const std::string a = costpw::Seal(kSecret), b = costpw::Seal(kSecret);
    EXPECT_NE(a, b);
    EXPECT_EQ(costpw::Unseal(a), kSecret);
    EXPECT_EQ(costpw::Unseal(b), kSecret);
    EXPECT_EQ(a.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(costpw::KeyFilePath(), keyFile());
    EXPECT_EQ(mode(keyFile()), 0600u);
    EXPECT_EQ(mode(home.path("config/tsbids")), 0700u);
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(costpw::Unseal(costpw::Seal("")), "");
}

TEST_F(CostPassword, KeyOthersMayReadIsRefused) {
    const std::string sealed = costpw::Seal(kSecret);
    struct Case {
        mode_t mode;
        bool accepted;
    };
    // Only owner-only modes, 0600 and 0400, are accepted. Any group or other bit gets the key
    // refused, both when opening and when sealing.
    const Case cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}, {0644, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::chmod(keyFile().c_str(), c.mode);
        std::string error = errorOf([&] { costpw::Unseal(sealed); });
        if (c.accepted) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("may be read by other users; refused"), std::string::npos) << error;
            EXPECT_NE(error.find(keyFile()), std::string::npos) << error;
            EXPECT_NE(errorOf([] { costpw::Seal("x"); }), "");
        }
    }
}

TEST_F(CostPassword, WrongMissingOrDamagedKeysAndTexts) {
    const std::string sealed = costpw::Seal(kSecret);
    std::string damaged = sealed;
    // One character in the middle is swapped between A and B. The text keeps its form but no
    // longer opens under the key.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_NE(errorOf([&] { costpw::Unseal(damaged); }).find("does not open"), std::string::npos);
    EXPECT_NE(errorOf([] { costpw::Unseal("not base64 at all!"); }).find("damaged"), std::string::npos);
    // A short text of base64 characters is also reported as damaged rather than as failing to
    // open.
    EXPECT_NE(errorOf([] { costpw::Unseal("QUJD"); }).find("damaged"), std::string::npos);

    // Another key: the old text no longer opens.
    fs::remove(keyFile());
    EXPECT_NE(errorOf([&] { costpw::Unseal(sealed); }).find("is missing"), std::string::npos);
    // Unseal only reports the key as missing; it never creates one. The Seal that follows makes a
    // new key, under which the old text fails with "does not open" and leaks nothing.
    EXPECT_FALSE(fs::exists(keyFile()));   // opening never makes a key
    costpw::Seal("new");
    std::string error = errorOf([&] { costpw::Unseal(sealed); });
    EXPECT_NE(error.find("does not open"), std::string::npos) << error;
    EXPECT_EQ(error.find("Tr0ub4dor"), std::string::npos);

    // A key file that is a link is not followed.
    fs::remove(keyFile());
    // The link points at a path that does not exist. Seal must fail rather than create or write a
    // key through the link.
    fs::create_symlink(home.path("elsewhere"), keyFile());
    EXPECT_NE(errorOf([] { costpw::Seal("x"); }), "");
}

TEST_F(CostPassword, SettingsFileHoldsItSealedBesideOtherSettings) {
    home.write("TSBids.Ini", "[Settings]\r\nInputDir=/in/\r\n");
    // With no [CostModel] entry yet, Load returns an empty password instead of failing.
    EXPECT_EQ(costpw::Load(ini()), "");   // none set yet
    costpw::Store(ini(), kSecret);
    const std::string first = home.read("TSBids.Ini");
    costpw::Store(ini(), kSecret);
    const std::string second = home.read("TSBids.Ini");
    // Each Store reseals, so storing the same secret twice changes the file. The other settings
    // and their CRLF line endings stay in place.
    EXPECT_NE(first, second);   // a fresh nonce on every write
    for (const std::string& text : {first, second}) {
        EXPECT_NE(text.find("[Settings]\r\nInputDir=/in/\r\n"), std::string::npos);
        EXPECT_NE(text.find("[CostModel]\r\nPassword="), std::string::npos);
        EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos);
    }
    EXPECT_EQ(costpw::Load(ini()), kSecret);
}

TEST_F(CostPassword, SystemdCredentialTakesPrecedence) {
    costpw::Store(ini(), "stored");
    setenv("CREDENTIALS_DIRECTORY", home.path("creds").c_str(), 1);
    // When the credential folder holds no cost-password file, Load falls back to the settings
    // file.
    EXPECT_EQ(costpw::Load(ini()), "stored");   // the folder holds no cost-password
    home.write("creds/cost-password", "from credential\n");
    // The credential's trailing newline is not part of the password.
    EXPECT_EQ(costpw::Load(ini()), "from credential");
    // The credential needs no key file at all.
    fs::remove(keyFile());
    EXPECT_EQ(costpw::Load(ini()), "from credential");
    unsetenv("CREDENTIALS_DIRECTORY");
    // Without the credential, Load goes back to the sealed setting, which fails because the key
    // file was removed.
    EXPECT_NE(errorOf([&] { costpw::Load(ini()); }), "");
    // A credential that cannot be read whole is no password (a folder at its name: EISDIR).
    fs::remove(home.path("creds/cost-password"));
    fs::create_directories(home.path("creds/cost-password"));
    setenv("CREDENTIALS_DIRECTORY", home.path("creds").c_str(), 1);
    EXPECT_NE(errorOf([&] { costpw::Load(ini()); }).find("Unable to read the cost-model password of the credential"),
              std::string::npos);
}

TEST_F(CostPassword, ProgramsMakingTheKeyAtOnceShareIt) {
    // Six children seal at once while no key file exists yet. Each child exits 0 only if its seal
    // and write succeed.
    constexpr int kChildren = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            int rc = 0;
            try {
                home.write("sealed" + std::to_string(i), costpw::Seal("same secret"));
            } catch (...) {
                rc = 1;
            }
            // _exit ends the child without running exit handlers or flushing stdio buffers it
            // shares with the parent.
            _exit(rc);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent opens every child's text with the one key file left, so all children used the
    // same key.
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(costpw::Unseal(home.read("sealed" + std::to_string(i))), "same secret");
    for (auto& entry : fs::directory_iterator(home.path("config/tsbids")))
        EXPECT_EQ(entry.path().filename(), "cost-password.key");   // no temporary file left
}

TEST_F(CostPassword, SetCostPasswordCommandReadsStandardInput) {
    const std::string tsbids = TSBIDS;
    // The password line ends in CRLF. Load returning kSecret shows both characters are stripped.
    home.write("pw.txt", kSecret + "\r\n");
    const std::string run = tsbids + " --home " + home.dir() + " --set-cost-password";
    ASSERT_EQ(std::system((run + " < " + home.path("pw.txt") + " > " + home.path("out.txt") + " 2>&1").c_str()), 0);
    EXPECT_EQ(costpw::Load(ini()), kSecret);
    EXPECT_EQ(home.read("TSBids.Ini").find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(home.read("out.txt").find("Tr0ub4dor"), std::string::npos);
    EXPECT_NE(home.read("out.txt").find("stored"), std::string::npos);

    // Nothing on standard input, or more than is kept: nothing stored, the old password kept.
    home.write("long.txt", std::string(4097, 'x') + "\n");
    for (const std::string& input : {std::string("/dev/null"), home.path("long.txt")}) {
        SCOPED_TRACE(input);
        int status = std::system((run + " < " + input + " > " + home.path("out.txt") + " 2>&1").c_str());
        // Exit status 2 stands for both rejected inputs, and the stored password is unchanged
        // after each.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << home.read("out.txt");
        EXPECT_EQ(costpw::Load(ini()), kSecret);
    }
    EXPECT_NE(home.read("out.txt").find("longer than 4096 characters"), std::string::npos) << home.read("out.txt");
}

// Both password prompts on a terminal: echo is off while the password is typed and back on
// after Ctrl-C, which ends the program as it would without the prompt.
TEST_F(CostPassword, PromptsGiveBackEchoWhenInterrupted) {
    // The last argument of each command line names it in the trace.
    const std::vector<std::vector<std::string>> programs = {
        {TSBIDS, "--home", home.dir(), "--set-cost-password"},
        {VT2BIDUI, "--set-password", "sysop", "vt_local"},
        {VT2BIDUI, "sysop", "-", "vt_local", home.path("ts_dde.txt")},
    };
    for (const auto& argv : programs) {
        SCOPED_TRACE(argv.back());
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
            ::close(master);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // The prompt (it ends in ": "), then echo must be off.
        std::string seen;
        bool echoWhileAsked = true;
        // The loop polls up to 1000 times for 10 ms each, about ten seconds in all. It succeeds
        // once output holds ": " and the slave side shows ECHO cleared.
        for (int i = 0; i < 1000; ++i) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                char buf[256];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<size_t>(n));
            }
            struct termios t {};
            ::tcgetattr(slave, &t);
            if (seen.find(": ") != std::string::npos && !(t.c_lflag & ECHO)) {
                echoWhileAsked = false;
                break;
            }
        }
        EXPECT_FALSE(echoWhileAsked) << seen;
        // Ctrl-C is the terminal's interrupt character, so the program must die of SIGINT and not
        // exit normally. After that, the terminal must show echo back on.
        ASSERT_EQ(::write(master, "se\x03", 3), 3);   // typing, then Ctrl-C
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        struct termios after {};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO) << "echo stays off";
        ::close(master);
        ::close(slave);
    }
}

// While a password is held the process is not dumpable and makes no core; both come back after.
TEST(SecretGuards, NoCoreDumpWhileHeldAndRestoredAfter) {
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    // The soft core limit is raised to the hard one so that a drop to 0 can be seen and its
    // restoration checked. The process must be dumpable to begin with.
    core.rlim_cur = core.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    {
        secret::NoCoreDump outer;
        {
            // The inner guard ends first. The checks after it show limit 0 and not dumpable, so
            // ending a nested guard restores nothing while the outer guard is still held.
            secret::NoCoreDump inner;
        }
        struct rlimit now {};
        ::getrlimit(RLIMIT_CORE, &now);
        EXPECT_EQ(now.rlim_cur, 0u);
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
    struct rlimit after {};
    ::getrlimit(RLIMIT_CORE, &after);
    // Once the outer guard ends, the soft limit and the dumpable flag are back to their values
    // from before.
    EXPECT_EQ(after.rlim_cur, core.rlim_cur);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

    // A taken password leaves its source wiped.
    std::string loaded = "hunter2-and-more-than-fifteen";
    secret::Secret held;
    // take() leaves the source string empty, so the password is held only by the Secret.
    held.take(loaded);
    EXPECT_EQ(held.str(), "hunter2-and-more-than-fifteen");
    EXPECT_TRUE(loaded.empty());
}

namespace {
volatile sig_atomic_t alarms = 0;
// The handler only increments a volatile sig_atomic_t counter, which keeps it usable from a signal
// handler.
void countAlarm(int) { alarms = alarms + 1; }
}  // namespace

// A signal that interrupts the read (a handler without SA_RESTART) does not end it: the line
// still arrives whole.
TEST(SecretGuards, PasswordReadOutlastsInterruptions) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int savedStdin = ::dup(0);
    // The pipe's read end becomes standard input, and the old standard input is kept to be put
    // back afterwards.
    ASSERT_EQ(::dup2(pipeFds[0], 0), 0);
    // sa_flags stays 0, with no SA_RESTART. Each alarm therefore interrupts a blocked read, which
    // returns EINTR.
    struct sigaction act {}, previous {};
    act.sa_handler = countAlarm;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGALRM, &act, &previous);
    alarms = 0;
    // An alarm fires every 20 ms, the first after 20 ms, so about ten arrive during the writer's
    // 200 ms wait.
    struct itimerval every = {{0, 20000}, {0, 20000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::thread writer([&] {
        sigset_t alarm;   // the alarms go to the reading thread
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        ::usleep(200000);
        ASSERT_EQ(::write(pipeFds[1], "pw 1\r\n", 6), 6);
    });
    secret::Secret got;
    // The read must keep going through those interruptions, return Ok and drop the CRLF.
    const secret::LineRead end = secret::ReadPasswordLine(nullptr, got);
    writer.join();
    // The timer, handler, standard input and pipe are restored or closed before the results are
    // checked.
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(end, secret::LineRead::Ok);
    EXPECT_EQ(got.str(), "pw 1");
    // At least two alarms must have arrived, so the read really was interrupted.
    EXPECT_GE(alarms, 2);
}
