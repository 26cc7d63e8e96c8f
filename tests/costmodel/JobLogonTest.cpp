// The cost model stage over a generated installation with the real vt2bidui, a job of several
// parts: with PasswordVia=stdin the first part logs on by the password and every later one by
// the key the part before left, while a process-listing poller sees no command line but the
// fixed one (no password, no key); the cost tables are those of runs that log on by the
// password alone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "util/CostPassword.h"
#include "CostModelFixture.h"

using namespace costtest;

namespace {

const std::string kHeader = "Origin,Dest,Pieces,Weight,Svc,Zone,Charge,X,Type,Shipper,OC,DC,Y,Date,Vol";
const std::vector<std::string> kNoKeys;
const std::vector<long long> kNoSums;

// Every command line of a cost-model program of the installation at home seen while it lives.
class CommandLines {
public:
    explicit CommandLines(std::string home) : home_(std::move(home)), thread_([this] { poll(); }) {}
    ~CommandLines() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::set<std::string>& seen() const { return seen_; }

private:
    void poll() {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
                const std::string name = e.path().filename().string();
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                const int fd = ::open((e.path().string() + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                ::close(fd);
                if (n <= 0) continue;
                const std::string cmdline(buf.data(), static_cast<size_t>(n));
                if (cmdline.find("vt2bidui") != std::string::npos && cmdline.find(home_) != std::string::npos)
                    seen_.insert(cmdline);
            }
        }
    }
    std::string home_;
    std::atomic<bool> stop_{false};
    std::set<std::string> seen_;
    std::thread thread_;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class JobLogon : public Installation {};

TEST_F(JobLogon, PartsAfterTheFirstLogOnByTheJobsKeyAndNoCommandLineShowsASecret) {
    const std::string ini = home.path("TSBids.Ini");
    std::string settings = home.read("TSBids.Ini");
    ASSERT_NE(settings.find("PasswordVia=stdin"), std::string::npos);
    // The shared installation was laid out elsewhere: its data source names this copy's database.
    std::string odbc = home.read("odbc.ini");
    const size_t db = odbc.find("Database=");
    ASSERT_NE(db, std::string::npos);
    odbc.replace(db, odbc.find('\n', db) - db, "Database=" + home.path("Data/vt_local.db"));
    home.write("odbc.ini", odbc);
    const std::string password = costpw::Load(ini);
    ASSERT_FALSE(password.empty());
    std::string body = kHeader + "\r\n";
    const char* lines[] = {"K1A0B1,M5V9Z9,2,4,,,,,,,CA,CA", "H2Y1C6,V6B4Y8,1,12,,,,,,,CA,CA",
                           "T2P2M5,K1A0B1,5,1,,,,,,,CA,CA"};
    for (int i = 0; i < 12; ++i) body += std::string(lines[i % 3]) + "\r\n";
    system->VantorMaxInput = 3;   // two records a part: six parts

    auto runJob = [&] {
        home.write("TS/Rated/ACME.TXT", body);
        return vantor("ACME.TXT", "N", kNoKeys, kNoSums, "A");
    };
    CommandLines poller(home.dir());
    const costmodel::CostParts viaStdin = runJob();
    poller.stop();
    ASSERT_EQ(viaStdin.ran, (std::vector<int>{1, 2, 3, 4, 5, 6})) << testing::PrintToString(log());
    const std::string programLog = home.read("TS/VTOut/vt2bidui.log");
    EXPECT_EQ(Occurrences(programLog, "Logon: by the password"), 1u) << programLog;
    EXPECT_EQ(Occurrences(programLog, "Logon: by the job's key"), 5u) << programLog;
    EXPECT_EQ(Occurrences(programLog, "Logon key not"), 0u) << programLog;
    const std::string fixedTail = std::string("sysop") + '\0' + "-" + '\0' + "vt_local" + '\0' +
                                  home.path("TS/VTOut") + "/ts_dde.txt" + '\0';
    EXPECT_FALSE(poller.seen().empty()) << "the poller never saw the program";
    for (const std::string& cmdline : poller.seen()) {
        EXPECT_EQ(cmdline.find(password), std::string::npos);
        EXPECT_EQ(cmdline.find("key"), std::string::npos);
        ASSERT_GE(cmdline.size(), fixedTail.size());
        EXPECT_EQ(cmdline.substr(cmdline.size() - fixedTail.size()), fixedTail);
    }
    for (const std::string& text : log()) EXPECT_EQ(text.find(password), std::string::npos) << text;
    std::vector<std::string> tables;
    for (int part = 1; part <= 6; ++part) {
        const std::string t = home.read("TS/VTOut/ACME" + std::to_string(part) + "COST.dbf");
        ASSERT_GT(t.size(), 4u);
        tables.push_back(t.substr(4));   // after the date of last update
    }

    // The same job logging on by the password alone (as an argument: no keys).
    size_t at = settings.find("PasswordVia=stdin");
    settings.replace(at, std::strlen("PasswordVia=stdin"), "PasswordVia=argument");
    home.write("TSBids.Ini", settings);
    const costmodel::CostParts viaArgument = runJob();
    ASSERT_EQ(viaArgument.ran, viaStdin.ran);
    EXPECT_EQ(Occurrences(home.read("TS/VTOut/vt2bidui.log"), "Logon: by the password"), 7u);
    for (int part = 1; part <= 6; ++part) {
        SCOPED_TRACE(part);
        EXPECT_EQ(home.read("TS/VTOut/ACME" + std::to_string(part) + "COST.dbf").substr(4), tables[part - 1]);
    }
}

}  // namespace
