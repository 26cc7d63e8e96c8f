#pragma once
// A bid system started over a generated installation (tsbids-mkdata, made once per test
// suite and copied for each test), with its own configuration folder for the password key.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "costmodel/VantorTheBid.h"
#include "util/CommaText.h"
#include "support/StageSetup.h"
#include "support/TestHome.h"
#include "tables/Table.h"

namespace costtest {

namespace fs = std::filesystem;

inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline size_t count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Lines of a CR LF text file.
inline std::vector<std::string> crlfLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < content.size()) {
        size_t end = content.find("\r\n", from);
        if (end == std::string::npos) {
            lines.push_back(content.substr(from));
            break;
        }
        lines.push_back(content.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

// Records of a Format 11 file, each as its 84 fields (field k at index k - 1).
inline std::vector<std::vector<std::string>> format11Records(const std::string& content) {
    std::vector<std::vector<std::string>> records;
    auto lines = crlfLines(content);
    for (size_t i = 1; i < lines.size(); ++i) records.push_back(SplitCommaText(lines[i]));
    return records;
}

// A field's text of the record whose key field equals key, found by scanning the table in
// record order (not through its index).
inline std::string scanField(const std::string& table, const std::string& keyField, const std::string& key,
                             const std::string& field) {
    auto t = tables::Table::open(table);
    if (!t) return "<no table>";
    tables::Field* k = t->field(keyField);
    tables::Field* f = t->field(field);
    for (int rc = t->top(); rc == 0 && t->onRecord(); rc = t->skip(1))
        if (k->text() == key) return f->text();
    return "<not found>";
}

class Installation : public ::testing::Test {
protected:
    static std::string& master() {
        static std::string dir;
        return dir;
    }
    // ctest runs every test in a process of its own: the installation is made once per build
    // of the generator and shared (made aside, then renamed into place).
    static void SetUpTestSuite() {
        struct stat st {};
        ASSERT_EQ(::stat(MKDATA, &st), 0);
        master() = std::string(INSTALL_CACHE) + "/install-" + std::to_string(st.st_mtime);
        if (fs::exists(master() + "/home/Data")) return;
        fs::create_directories(INSTALL_CACHE);
        std::string tmpl = std::string(INSTALL_CACHE) + "/making-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The password key lands in the installation's own config folder, copied with it.
        const std::string cmd = "XDG_CONFIG_HOME=" + tmpl + "/home/config " + std::string(MKDATA) + " " + tmpl +
                                "/home >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        if (::rename(tmpl.c_str(), master().c_str()) != 0) {
            std::error_code ec;
            fs::remove_all(tmpl, ec);   // another test process was quicker
        }
    }

    void SetUp() override {
        fs::copy(master() + "/home", home.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
        unsetenv("CREDENTIALS_DIRECTORY");
        system = std::make_unique<testsupport::StageSetup>(home.dir());
        system->Start();
    }
    void TearDown() override {
        if (system) system->Stop();
    }
    // The cost model stage as the job cycle calls it, with the settings as the fields hold them.
    costmodel::CostParts vantor(const std::string& bidFileName, const std::string& consolidation,
                                const std::vector<std::string>& groupKeys,
                                const std::vector<long long>& groupSums, const std::string& costModel) {
        return costmodel::VantorTheBid(system->context(), system->Tables, bidFileName, consolidation,
                                       groupKeys, groupSums, costModel);
    }

    std::vector<std::string> log() {
        system->Log->Flush();
        return home.logTexts();
    }
    std::string rated(const std::string& name) const { return home.path("TS/Rated/" + name); }
    std::string vtout(const std::string& name) const { return home.path("TS/VTOut/" + name); }
    std::string table(const std::string& name) const { return home.path("Data/" + name); }

    // A zone of the installation's service catalogue with that abbreviation and market.
    std::string zoneOf(const std::string& abbr, const std::string& market) const {
        for (const TServiceRec& s : system->Tables.Services)
            if (s.svc_abbr == abbr && s.market == market && !s.letter) return std::to_string(s.szone);
        ADD_FAILURE() << "no zone for " << abbr << " " << market;
        return "";
    }

    testsupport::TestHome home;
    std::unique_ptr<testsupport::StageSetup> system;
};

}  // namespace costtest
