#pragma once
// A bid system started in a temporary program folder: the fixture of the bid processing, job
// cycle and installed-system tests. The program folder holds the bundled rating engine
// (RATOR_LIB), or a whole installation laid out by tsbids-mkdata (MKDATA); the input folder
// is "input/"; the log is read back without time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/BidSystem.h"
#include "support/RecordingShell.h"
#include "tests/support/TestHome.h"

namespace testsupport {

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

#ifdef MKDATA
// Lays out a whole installation (engine, tables, template) in the folder.
// The sealed cost-model password's key goes to the test folder, not the user's own; the
// variable stays set so that the system under test and its children open it there too.
inline void MakeInstallation(const TestHome& home) {
    ::setenv("XDG_CONFIG_HOME", (home.dir() + "/config").c_str(), 1);
    ASSERT_EQ(std::system((std::string(MKDATA) + " " + home.dir() + " >/dev/null").c_str()), 0);
}
#endif

class StartedSystem : public ::testing::Test {
protected:
    void SetUp() override {
        prepareHome();
        if (HasFatalFailure()) return;
        home.write("input/.keep", "");
        system.FormCreate();
        system.InputDir = home.path("input/");
        system.Log->Flush();
        startupLines_ = home.logTexts().size();
    }
    void TearDown() override {
        if (system.Started()) system.FormDestroy();
    }
    // What the program folder holds before start-up.
    virtual void prepareHome() {
#ifdef RATOR_LIB
        home.installEngine(RATOR_LIB);
#endif
    }

    // Every log line so far, and the lines written since start-up's own.
    std::vector<std::string> log() {
        system.Log->Flush();
        return home.logTexts();
    }
    std::vector<std::string> logSinceStart() {
        auto texts = log();
        return std::vector<std::string>(texts.begin() + static_cast<long>(startupLines_), texts.end());
    }

    TestHome home;
    RecordingShell shell;
    TBidSystem system{shell, home.dir()};

private:
    size_t startupLines_ = 0;
};

#ifdef MKDATA
class InstalledSystem : public StartedSystem {
protected:
    void prepareHome() override { MakeInstallation(home); }
};
#endif

}  // namespace testsupport
