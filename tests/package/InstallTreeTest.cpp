// cmake --install into a staging folder: the programs, the engine, the cost program and the
// public data at their places; the installed tsbids-mkdata lays out an installation from
// there, the installed tsbids runs a job on it, and the service unit passes systemd's check.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/package/PackageSupport.h"

using namespace pkgtest;

namespace {

class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("install-tree");
        root_ = dir_->path() + "/root";
        status_ = Sh("cmake --install " BUILD_DIR " --prefix " + root_ + "/usr > " + dir_->path() +
                      "/install.log 2>&1");
        // The office belongs to the root the tree is installed in: the package's link to its
        // program folder is relative (usr/lib/tsbids/office -> ../libreoffice/program).
        std::error_code ec;
        fs::create_directory_symlink("/usr/lib/libreoffice", root_ + "/usr/lib/libreoffice", ec);
        if (ec && status_ == 0) status_ = 1;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(status_, 0) << ReadAll(dir_->path() + "/install.log"); }

    static TempDir* dir_;
    static std::string root_;
    static int status_;
};
TempDir* InstallTree::dir_ = nullptr;
std::string InstallTree::root_;
int InstallTree::status_ = -1;

TEST_F(InstallTree, EveryPartAtItsPlace) {
    for (const char* path : {"usr/bin/tsbids", "usr/bin/tsbids-mkdata", "usr/bin/tsbids-mkbid"})
        EXPECT_EQ(::access((root_ + "/" + path).c_str(), X_OK), 0) << path;
    for (const char* path : {"usr/lib/tsbids/QeltRator.so", "usr/lib/tsbids/vt2bidui",
                             "usr/share/tsbids/sources/us_zip.csv", "usr/share/tsbids/sources/ca_fsa.csv",
                             "usr/share/tsbids/sources/countries.csv", "usr/share/tsbids/sources/terminals.csv",
                             "usr/share/tsbids/sql/vt_local.sql", "usr/lib/systemd/system/tsbids@.service",
                             "usr/lib/systemd/system/tsbids-web@.service", "usr/share/doc/tsbids/copyright",
                             "usr/share/doc/tsbids/changelog.gz", "usr/share/man/man1/tsbids.1.gz",
                             "usr/share/man/man1/tsbids-mkdata.1.gz", "usr/share/man/man1/tsbids-mkbid.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(root_ + "/" + path)) << path;
    // The run path: the package's own link to the office's program folder for the two
    // programs that talk to the office, none for the others. Nothing else: a build folder or an
    // empty entry would load libraries from there or from the current folder (the service's is
    // its installation). Every library then resolves, the office's through the link.
    EXPECT_EQ(fs::read_symlink(root_ + "/usr/lib/tsbids/office"), "../libreoffice/program");
    const std::vector<std::pair<std::string, std::string>> runPaths = {
        {"usr/bin/tsbids", "$ORIGIN/../lib/tsbids/office"},
        {"usr/bin/tsbids-mkdata", "$ORIGIN/../lib/tsbids/office"},
        {"usr/bin/tsbids-mkbid", ""},
        {"usr/lib/tsbids/QeltRator.so", ""},
        {"usr/lib/tsbids/vt2bidui", ""}};
    for (const auto& [file, expected] : runPaths) {
        const std::string dynamic = Output("readelf -d " + root_ + "/" + file);
        ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << file << ": " << dynamic;
        EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos) << file << ": " << dynamic;
        const size_t at = dynamic.find("runpath: [");
        const std::string runpath =
            at == std::string::npos ? "" : dynamic.substr(at + 10, dynamic.find(']', at) - at - 10);
        EXPECT_EQ(runpath, expected) << file;
        const std::string resolved = Output("env -u LD_LIBRARY_PATH ldd " + root_ + "/" + file + " 2>&1");
        EXPECT_EQ(resolved.find("not found"), std::string::npos) << file << ": " << resolved;
    }
}

TEST_F(InstallTree, InstalledMkdataLaysOutAnInstallationThatRunsAJob) {
    const std::string bin = root_ + "/usr/bin/";
    // Its data are the installed ones, not the source tree's that this machine also has.
    EXPECT_NE(Output(bin + "tsbids-mkdata --help").find(root_ + "/usr/share/tsbids/sources/"), std::string::npos);

    const std::string home = dir_->path() + "/installation";
    ::setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
    ASSERT_EQ(Sh(bin + "tsbids-mkdata " + home + " > " + dir_->path() + "/mkdata.log 2>&1"), 0)
        << ReadAll(dir_->path() + "/mkdata.log");
    EXPECT_EQ(ReadAll(home + "/QeltRator.so"), ReadAll(root_ + "/usr/lib/tsbids/QeltRator.so"));
    EXPECT_EQ(ReadAll(home + "/vt2bidui"), ReadAll(root_ + "/usr/lib/tsbids/vt2bidui"));

    AddJobFolders(home);
    ASSERT_EQ(DropJob(bin + "tsbids-mkbid", home), 0);
    EXPECT_EQ(Sh("cd " + home + " && " + bin + "tsbids --home " + home + " --once > " + dir_->path() +
                  "/once.log 2>&1"),
              0)
        << ReadAll(dir_->path() + "/once.log");
    for (const char* name : kDelivered) EXPECT_TRUE(fs::exists(home + "/output/" + name)) << name;
    EXPECT_TRUE(fs::is_empty(home + "/input"));
}

// The units checked against the staged programs and a copy of this system's units (verify
// resolves the targets it names below its root), both of them.
TEST_F(InstallTree, ServiceUnitPassesSystemdsCheck) {
    if (Sh("command -v systemd-analyze > /dev/null") != 0) GTEST_SKIP() << "no systemd-analyze";
    ASSERT_EQ(Sh("cp -rn /usr/lib/systemd/system " + root_ + "/usr/lib/systemd/"), 0);
    for (const std::string unit : {"tsbids@", "tsbids-web@"}) {
        const std::string out = Output("systemd-analyze verify --man=no --root=" + root_ + " " + unit +
                                       "demo.service 2>&1; echo status=$?");
        EXPECT_NE(out.find("status=0"), std::string::npos) << out;
        EXPECT_EQ(out.find(unit), std::string::npos) << out;   // nothing said about our unit
    }
}

}  // namespace
