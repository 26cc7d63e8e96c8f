/*
 * Provides database tests with a throwaway PostgreSQL cluster started once per test suite, a fresh
 * database named after each test, and a thread-safe log sink. SetUpTestSuite starts the cluster.
 * SetUp then skips when the server programs are missing, fails when the cluster did not start, and
 * otherwise creates the test's database, whose conninfo Connect uses for connections that build
 * the schema on connect. Lines collects log lines under a mutex, so queues on several threads can
 * log at once and tests can count the lines afterwards.
 */
#pragma once
// One throwaway cluster per test program, a fresh database per test, and a log that keeps
// its lines for the checks.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coord/CoordSchema.h"
#include "coord/PgConnection.h"
#include "tests/coord/PgCluster.h"

namespace coordtest {

struct Lines {
    std::mutex m;
    std::vector<std::string> lines;
    // The returned function captures this, so the Lines must outlive every connection or queue it
    // is given to.
    coord::LogFn Fn() {
        return [this](const std::string& s) {
            std::lock_guard<std::mutex> l(m);
            lines.push_back(s);
        };
    }
    // Counts the lines that contain part, each line at most once even if part occurs in it twice.
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (const auto& s : lines) n += s.find(part) != std::string::npos;
        return n;
    }
    std::string All() {
        std::lock_guard<std::mutex> l(m);
        std::string out;
        for (const auto& s : lines) out += s + "\n";
        return out;
    }
};

class CoordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster_ = std::make_unique<pgtest::Cluster>();
        // An unavailable cluster object is kept but never started. If Start fails, cluster_ is
        // reset and why_ holds the reason for SetUp's assertion.
        if (!cluster_->Available()) return;
        if (!cluster_->Start(why_)) cluster_.reset();
    }
    static void TearDownTestSuite() { cluster_.reset(); }

    void SetUp() override {
        if (!pgtest::PgBin().size()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
        ASSERT_TRUE(cluster_) << "the throwaway cluster did not start: " << why_;
        // n counts across the whole program, so names are unique. For example, the third test,
        // TwoWorkers…, becomes "t3_twoworkers…", with non-alphanumerics turned into underscores.
        // The name is cut to 60 characters, within PostgreSQL's 63-byte identifier limit.
        static int n = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("t") + std::to_string(++n) + "_" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        conninfo_ = cluster_->NewDatabase(name.substr(0, 60));
    }

    // A connection with the tables made.
    std::unique_ptr<coord::PgConnection> Connect(coord::LogFn log = nullptr) {
        auto c = std::make_unique<coord::PgConnection>(conninfo_, pgtest::Cluster::kPassword, log);
        // Registered as an on-connect step, EnsureSchema creates the tables on the first
        // connection and on any later reconnect.
        c->OnConnect(coord::EnsureSchema);
        return c;
    }

    static inline std::unique_ptr<pgtest::Cluster> cluster_;
    static inline std::string why_;
    std::string conninfo_;
};

}  // namespace coordtest
