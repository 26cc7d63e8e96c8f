// The system call filters of the package's units, shown to hold what runs under them: the
// set each unit's SystemCallFilter= lines make (groups expanded by systemd-analyze, as this
// machine's systemd knows them), applied with seccomp by syscall_filter_run, the way the
// service manager applies it (SystemCallErrorNumber=, MemoryDenyWriteExecute=). The workers'
// unit: a job cycle with the office and the cost program; the web unit: the upload and report
// commands, whose work it does. Also the units' exposure by systemd-analyze security.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/package/PackageSupport.h"

using namespace pkgtest;

namespace {

// Every value of "Key=" in the unit's [Service] section, in order.
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    std::vector<std::string> values;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') section = line;
        if (section == "[Service]" && line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A name, or a group (@name) with its groups expanded.
std::set<std::string> Calls(const std::string& name) {
    if (name.empty() || name[0] != '@') return {name};
    std::set<std::string> calls;
    std::istringstream in(Output("systemd-analyze syscall-filter " + name));
    std::string line;
    std::getline(in, line);   // the group's own name
    for (std::string word; in >> word;) {
        if (word[0] == '#') {
            std::getline(in, line);   // its description
            continue;
        }
        const std::set<std::string> more = Calls(word);
        calls.insert(more.begin(), more.end());
    }
    return calls;
}

// What the service manager lets through: an allow list begins with @default; a "~" line takes
// its calls out, a later plain line puts calls back.
std::set<std::string> AllowedCalls(const std::string& unit) {
    std::set<std::string> allowed;
    const std::vector<std::string> lines = UnitValues(unit, "SystemCallFilter");
    if (lines.empty() || lines.front().rfind('~', 0) == 0) return allowed;
    allowed = Calls("@default");
    for (const std::string& line : lines) {
        const bool remove = line.rfind('~', 0) == 0;
        for (const std::string& word : Words(remove ? line.substr(1) : line))
            for (const std::string& call : Calls(word)) remove ? (void)allowed.erase(call) : (void)allowed.insert(call);
    }
    return allowed;
}

std::string Unit(const char* name) { return ReadAll(std::string(SOURCE_DIR "/packaging/") + name); }

class SyscallFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Sh("command -v systemd-analyze > /dev/null") != 0) return;
        dir_ = new TempDir("syscall-filter");
        home_ = dir_->path() + "/installation";
        ::setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
        status_ = Sh(BIN "/tsbids-mkdata " + home_ + " > " + dir_->path() + "/mkdata.log 2>&1");
        if (status_ == 0) AddJobFolders(home_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "no systemd-analyze";
        ASSERT_EQ(status_, 0) << ReadAll(dir_->path() + "/mkdata.log");
    }

    // The command under the unit's filter; its status.
    int UnderFilterOf(const std::string& unit, const std::string& command, const std::string& log) {
        const std::set<std::string> allowed = AllowedCalls(unit);
        EXPECT_GT(allowed.size(), 100u);
        std::string list;
        for (const std::string& call : allowed) list += call + "\n";
        WriteFile(dir_->path() + "/allowed", list);
        const std::vector<std::string> errorNumber = UnitValues(unit, "SystemCallErrorNumber");
        std::string run = BIN "/syscall_filter_run ";
        if (!errorNumber.empty()) {
            EXPECT_EQ(errorNumber.back(), "EPERM");   // the only one this test knows by name
            run += "--errno 1 ";
        }
        const std::vector<std::string> mdwe = UnitValues(unit, "MemoryDenyWriteExecute");
        if (!mdwe.empty() && mdwe.back() == "yes") run += "--mdwe ";
        return Sh("cd " + home_ + " && " + run + dir_->path() + "/allowed -- " + command + " > " + log + " 2>&1");
    }

    static TempDir* dir_;
    static std::string home_;
    static int status_;
};
TempDir* SyscallFilter::dir_ = nullptr;
std::string SyscallFilter::home_;
int SyscallFilter::status_ = -1;

// Beside the real runs, a call outside each set is refused: the filter is in force.
TEST_F(SyscallFilter, RefusesACallOutsideTheSet) {
    const std::string lower = "/usr/bin/python3 -c 'import os; os.setpriority(os.PRIO_PROCESS, 0, 5)'";
    ASSERT_EQ(Sh(lower), 0);
    for (const char* name : {"tsbids@.service", "tsbids-web@.service"}) {
        const std::string unit = Unit(name);
        ASSERT_FALSE(AllowedCalls(unit).empty()) << name;
        EXPECT_EQ(AllowedCalls(unit).count("setpriority"), 0u) << name;
        EXPECT_NE(UnderFilterOf(unit, lower, dir_->path() + "/lower.log"), 0) << name;
    }
}

TEST_F(SyscallFilter, WorkersUnitRunsAJobCycleWithTheOfficeAndTheCostProgram) {
    ASSERT_EQ(DropJob(BIN "/tsbids-mkbid", home_), 0);
    const std::string log = dir_->path() + "/once.log";
    EXPECT_EQ(UnderFilterOf(Unit("tsbids@.service"), BIN "/tsbids --home " + home_ + " --once", log), 0)
        << ReadAll(log);
    // Every deliverable: rated, costed by the cost program, workbooks written by the office.
    for (const char* name : kDelivered) EXPECT_TRUE(fs::exists(home_ + "/output/" + name)) << name << ReadAll(log);
    std::string text;
    for (const auto& e : fs::directory_iterator(home_ + "/log")) text += ReadAll(e.path().string());
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST_F(SyscallFilter, WebUnitRunsTheUploadAndReportCommands) {
    const std::string unit = Unit("tsbids-web@.service");
    const std::string bid = dir_->path() + "/WEB.TXT";   // moved in as WEB_1226_NAR.TXT
    ASSERT_EQ(Sh(BIN "/tsbids-mkbid --lines 50 --out " + bid + " > /dev/null"), 0);
    const std::string log = dir_->path() + "/web.log";
    EXPECT_EQ(UnderFilterOf(unit, BIN "/tsbids --home " + home_ + " upload --month 1226 --group N --cost A --rate " + bid,
                            log),
              0)
        << ReadAll(log);
    EXPECT_TRUE(fs::exists(home_ + "/input/WEB_1226_NAR.TXT")) << ReadAll(log);
    EXPECT_EQ(UnderFilterOf(unit, BIN "/tsbids --home " + home_ + " report --json", log), 0) << ReadAll(log);
    EXPECT_EQ(ReadAll(log).substr(0, 1), "[") << ReadAll(log);
}

// The exposure systemd-analyze gives each unit: 2.0 or less (from 5.0 for the workers' unit).
TEST(UnitSecurity, BothUnitsRateTwoOrLess) {
    if (Sh("command -v systemd-analyze > /dev/null") != 0) GTEST_SKIP() << "no systemd-analyze";
    for (const char* name : {"tsbids@.service", "tsbids-web@.service"}) {
        const std::string out =
            Output("systemd-analyze security --offline=yes " SOURCE_DIR "/packaging/" + std::string(name) + " 2>&1");
        const size_t at = out.find("Overall exposure level for ");
        ASSERT_NE(at, std::string::npos) << name << ": " << out;
        const size_t colon = out.find(": ", at);
        ASSERT_NE(colon, std::string::npos) << out;
        const double level = std::stod(out.substr(colon + 2));
        EXPECT_LE(level, 2.0) << name << ":\n" << out;
    }
}

}  // namespace
