// The console shell's status line on a pseudo-terminal, and its silence on a pipe; the errors
// of start-up on standard error.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "console/ConsoleShell.h"
#include "log/MessLog.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What arrived on the reading end so far.
std::string drain(int fd) {
    std::string got;
    char buf[1024];
    struct pollfd p {fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        struct winsize ws {};
        ws.ws_row = 24;
        ws.ws_col = 40;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
    int master = -1, slave = -1;
};

}  // namespace

TEST_F(Terminal, StatusIsOneLineRewrittenAFewTimesASecondAndClearedAtTheEnd) {
    ConsoleShell shell(slave);
    shell.setStatus("Group and/or Rate - L:1");
    EXPECT_EQ(drain(master), "\rGroup and/or Rate - L:1\x1b[K");

    // Right after it: held back, also when events are pumped.
    for (int progress = 8; progress < 800; progress += 7) {
        shell.setStatus("Group and/or Rate - L:" + std::to_string(progress));
        shell.pumpEvents();
    }
    EXPECT_EQ(drain(master), "");
    // Its time come, the latest text shows at the next pump.
    std::this_thread::sleep_for(ConsoleShell::kStatusInterval + std::chrono::milliseconds(20));
    shell.pumpEvents();
    EXPECT_EQ(drain(master), "\rGroup and/or Rate - L:799\x1b[K");

    // The stage ends: cleared at once.
    shell.setStatus("");
    EXPECT_EQ(drain(master), "\r\x1b[K");
    shell.pumpEvents();
    EXPECT_EQ(drain(master), "");
}

TEST_F(Terminal, StatusCannotSteerTheTerminalNorWrap) {
    struct Case {
        std::string status, shown;
    };
    const Case cases[] = {
        {"Lot 1\x1b]0;title\x07 of 2\r\n", "Lot 1?]0;title? of 2??"},
        {"Ville \xE9loign\xE9", "Ville ?loign?"},                     // Windows-1252 bytes
        {"Ville \xC3\xA9loign\xC3\xA9", "Ville \xC3\xA9loign\xC3\xA9"},   // UTF-8 stays
        {"C1 \xC2\x9B" "31m", "C1 ?31m"},
        {std::string(60, 'x'), std::string(39, 'x')},                 // 40 columns, one kept free
        {std::string(50, 'x') + "\xC3\xA9", std::string(39, 'x')},
        {"\xC3\xA9" + std::string(50, 'x'), "\xC3\xA9" + std::string(38, 'x')},
    };
    for (const Case& c : cases) {
        ConsoleShell shell(slave);
        shell.setStatus(c.status);
        EXPECT_EQ(drain(master), "\r" + c.shown + "\x1b[K") << c.shown;
        shell.setStatus("");
        drain(master);
    }
}

TEST_F(Terminal, ShellGoneWithAStatusShownLeavesTheLineClear) {
    {
        ConsoleShell shell(slave);
        shell.setStatus("Writing file 1");
        drain(master);
    }
    EXPECT_EQ(drain(master), "\r\x1b[K");
}

TEST(NoTerminal, PipeAndFileGetNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    {
        ConsoleShell shell(fds[1]);
        shell.setStatus("Group and/or Rate - L:1");
        shell.pumpEvents();
        shell.setStatus("");
    }
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    close(fds[0]);
    close(fds[1]);
}

// A service manager's journal reads standard error only: the errors of start-up go there as
// well as to the log, once each; after start-up the log alone has them.
TEST(StartupErrors, ReachStandardErrorUntilStartUpIsOver) {
    char tmpl[] = "/tmp/tsbids-console-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        ConsoleShell shell(-1);
        TMessLog log(dir + "/TSBids.log", false, false, false, true);
        SetGlobalLog(&log);
        testing::internal::CaptureStderr();
        log.Add("Start Log");
        log.Add("ERROR opening /srv/a/Data/TSServices !");
        log.Flush("LoadCountries EXCEPTION! no table");
        shell.messageBox("ERROR", "Cannot find /srv/a/QeltRator.so in Rating Engine DLL", BoxIcon::Error);
        shell.flushPendingToLog();
        log.Flush("ERROR! a job failed later");
        const std::string err = testing::internal::GetCapturedStderr();
        SetGlobalLog(nullptr);
        EXPECT_EQ(err,
                  "ERROR opening /srv/a/Data/TSServices !\n"
                  "LoadCountries EXCEPTION! no table\n"
                  "ERROR: Cannot find /srv/a/QeltRator.so in Rating Engine DLL\n");
        const std::string logged = ReadAll(dir + "/TSBids.log");
        EXPECT_NE(logged.find("ERROR opening /srv/a/Data/TSServices !"), std::string::npos);
        EXPECT_NE(logged.find("ERROR! a job failed later"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}
