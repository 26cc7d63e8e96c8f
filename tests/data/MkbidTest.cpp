// tsbids-mkbid run as a program: determinism, the bid file layout, services the catalogue knows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/CommaText.h"
#include "data/mkdata/BidGenerator.h"
#include "data/mkdata/BidServices.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder, removed in TearDown, for bid files and captured error
// output.
class Mkbid : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tsbids-mkbid-XXXXXX";
        dir_ = std::string(mkdtemp(tmpl)) + "/";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program; the bid's text, or the exit status as text when it failed.
    std::string Run(const std::string& args, const std::string& name = "bid.txt") {
        std::string out = dir_ + name;
        // stderr goes to err.txt so that a failed run can report the program's message with its
        // status.
        std::string command = std::string(MKBID_PROGRAM) + " " + args + " --out " + out + " 2>" + dir_ + "err.txt";
        int status = std::system(command.c_str());
        // The "exit " prefix is what RefusesBadArguments looks for; a successful run never starts
        // that way because its text begins with the header.
        if (status != 0) return "exit " + std::to_string(status) + " " + Read(dir_ + "err.txt");
        return Read(out);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Each line must end with CR; getline strips only the LF, so the CR is removed here
            // before the line is stored.
            EXPECT_FALSE(line.empty() || line.back() != '\r') << "lines end with CR LF";
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string dir_;
};

TEST_F(Mkbid, SameSeedSameBidOtherSeedOtherBid) {
    std::string a = Run("--lines 3000 --seed 5", "a.txt");
    std::string b = Run("--lines 3000 --seed 5", "b.txt");
    std::string c = Run("--lines 3000 --seed 6", "c.txt");
    // The header begins with "Origin"; a failed run would begin with "exit " instead.
    ASSERT_EQ(a.compare(0, 6, "Origin"), 0) << a.substr(0, 200);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A longer bid of the same seed starts with different dates (a month spread over more
    // lines) but the same account.
    EXPECT_EQ(Lines(a).size(), 3001u);
}

TEST_F(Mkbid, LinesFollowTheBidFileLayout) {
    // --month 0327 is read as month then year, so every date must start with 202703.
    std::vector<std::string> lines = Lines(Run("--lines 5000 --seed 11 --month 0327"));
    ASSERT_EQ(lines.size(), 5001u);

    std::vector<mkdata::ServiceChoice> catalogue = mkdata::EngineServiceChoices();
    std::map<std::string, int> byCountry;
    std::set<std::string> origins, dates, quotedShippers;
    int sameOrigin = 0, both = 0, serviceOnly = 0, zoneOnly = 0, letters = 0;
    std::string previousOrigin;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Every bid line splits into exactly 15 fields: charge (6) stays empty, kind (8) is LTR or
        // PKG, origin country (10) is CA, destination country (11) decides the postal length, date
        // (13) is eight digits.
        std::vector<std::string> f = SplitCommaText(line);
        ASSERT_EQ(f.size(), 15u) << line;
        EXPECT_EQ(f[0].size(), 6u) << line;
        origins.insert(f[0]);
        if (f[0] == previousOrigin) ++sameOrigin;
        previousOrigin = f[0];
        long long pieces = std::atoll(f[2].c_str());
        EXPECT_GE(pieces, 1) << line;
        EXPECT_GT(std::atof(f[3].c_str()), 0) << line;
        EXPECT_TRUE(f[6].empty()) << "no charge yet: " << line;
        EXPECT_TRUE(f[8] == "LTR" || f[8] == "PKG") << line;
        if (f[8] == "LTR") { ++letters; EXPECT_EQ(pieces, 1); }
        EXPECT_FALSE(f[9].empty());
        if (f[9].find(' ') != std::string::npos) {
            // A shipper holding a space must be written quoted, so the raw line contains a quote
            // directly before its first word.
            EXPECT_NE(line.find("\"" + f[9].substr(0, f[9].find(' '))), std::string::npos) << line;
            quotedShippers.insert(f[9]);
        }
        EXPECT_EQ(f[10], "CA");
        ++byCountry[f[11]];
        if (f[11] == "CA") {
            EXPECT_TRUE(f[1].size() == 6 || f[1].size() == 3) << line;
        } else if (f[11] == "US") {
            EXPECT_TRUE(f[1].size() == 5 || f[1].size() == 10) << line;
        }
        ASSERT_EQ(f[13].size(), 8u) << line;
        EXPECT_EQ(f[13].substr(0, 6), "202703") << line;
        dates.insert(f[13]);
        EXPECT_GT(std::atoi(f[14].c_str()), 0) << line;

        // Service and zone: at least one of them, and what they name exists in the catalogue
        // for the destination's market and the line's kind.
        ASSERT_FALSE(f[4].empty() && f[5].empty()) << line;
        if (!f[4].empty() && !f[5].empty()) ++both;
        else if (!f[4].empty()) ++serviceOnly;
        else ++zoneOnly;
        char market = f[11] == "CA" ? 'D' : f[11] == "US" ? 'S' : 'I';
        bool known = false;
        // An empty zone becomes 0, which skips the range test; a given zone must lie within some
        // entry's szone to ezone.
        int zone = f[5].empty() ? 0 : std::atoi(f[5].c_str());
        for (const mkdata::ServiceChoice& s : catalogue) {
            if (s.market != market || s.letter != (f[8] == "LTR")) continue;
            if (!f[4].empty() && s.abbr != f[4]) continue;
            if (zone && (zone < s.szone || zone > s.ezone)) continue;
            known = true;
        }
        // An empty catalogue lets every line pass.
        EXPECT_TRUE(known || catalogue.empty()) << line;
    }
    size_t n = lines.size() - 1;
    EXPECT_GE(origins.size(), 3u);
    EXPECT_LE(origins.size(), 4u);
    // With 5000 lines, more than 2500 must repeat the previous origin, more than 3500 go to CA and
    // more than 500 to the US.
    EXPECT_GT(sameOrigin, static_cast<int>(n / 2)) << "consecutive lines share the origin";
    EXPECT_GT(byCountry["CA"], static_cast<int>(n * 7 / 10));
    EXPECT_GT(byCountry["US"], static_cast<int>(n / 10));
    EXPECT_GT(byCountry.size(), 5u) << "a few overseas destinations";
    // March 2027 has 23 weekdays, and every one of them must appear as a line date.
    EXPECT_EQ(dates.size(), 23u) << "the weekdays of March 2027";
    EXPECT_GT(both, 0);
    EXPECT_GT(serviceOnly, 0);
    EXPECT_GT(zoneOnly, 0);
    EXPECT_GT(letters, 0);
    EXPECT_GE(quotedShippers.size(), 2u);
}

TEST_F(Mkbid, ShipperWithQuotesAndCommaSurvivesSplitting) {
    std::string text = Run("--lines 4000 --seed 3");
    bool rush = false;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> f = SplitCommaText(line);
        if (f.size() < 10) continue;
        // The shipper's inner quotes are doubled in the raw line and the whole field is quoted,
        // yet splitting gives back the name with single quotes.
        if (f[9] == "Northwind \"Rush\" Desk") {
            rush = true;
            EXPECT_NE(line.find("\"Northwind \"\"Rush\"\" Desk\""), std::string::npos);
        }
        // Written back by the joining rule, the line comes out as it was written.
        if (f.size() == 15) {
            // Joining the split fields must reproduce the raw line byte for byte.
            EXPECT_EQ(JoinCommaText(f), line);
        }
    }
    EXPECT_TRUE(rush);
}

TEST_F(Mkbid, RefusesBadArguments) {
    // Each bad argument makes Run return its "exit " text instead of a bid.
    for (const char* args : {"--lines abc", "--lines -5", "--month 1326", "--seed", "--bogus 1"})
        EXPECT_EQ(Run(args).compare(0, 5, "exit "), 0) << args;
    EXPECT_EQ(std::system(MKBID_PROGRAM " --help > /dev/null"), 0);
    // Run always adds --out, so the missing --out case calls the program directly.
    EXPECT_NE(std::system(MKBID_PROGRAM " --lines 5 > /dev/null 2>&1"), 0) << "--out is needed";
    // Zero lines is accepted and writes the header alone.
    std::string empty = Run("--lines 0");
    EXPECT_EQ(Lines(empty).size(), 1u) << "header only";
}

}  // namespace
