#include <gtest/gtest.h>

#include <vector>

#include "log/LogFormat.h"

namespace {

struct FmtCase {
    const char* format;
    std::vector<LogArg> args;
    bool ok;
    const char* expected;   // the line, or the error text
};

TEST(LogFormat, PlaceholdersAreCheckedAgainstArguments) {
    const std::vector<FmtCase> cases = {
        {"Start process: %s", {"ACME_DHR.TXT"}, true, "Start process: ACME_DHR.TXT"},
        {"MoveFile(%s, %s)", {"/a/b", "/c/d"}, true, "MoveFile(/a/b, /c/d)"},
        {"Closed: Groups: %d  Rated: %d  Total Lines: %d", {3, 0, -12}, true,
         "Closed: Groups: 3  Rated: 0  Total Lines: -12"},
        {"100%% of %d", {7}, true, "100% of 7"},
        {"[%5d|%-4s|%.3d|%.2s]", {42, "ab", 7, "xyz"}, true, "[   42|ab  |007|xy]"},
        {"%1:s %0:s", {"a", "b"}, true, "b a"},
        {"%S and %D", {"t", 9}, true, "t and 9"},
        {"no placeholders", {1, "extra"}, true, "no placeholders"},
        {"Start process: %s", {5}, false,
         "Format 'Start process: %s' invalid or incompatible with argument"},
        {"L:%d", {"abc"}, false, "Format 'L:%d' invalid or incompatible with argument"},
        {"%s %s", {"one"}, false, "No argument for format '%s %s'"},
        {"%f", {1}, false, "Format '%f' invalid or incompatible with argument"},
        {"trailing %", {}, false, "Format 'trailing %' invalid or incompatible with argument"},
        {"%99999999d", {1}, false, "Format '%99999999d' invalid or incompatible with argument"},
        {"%5:s", {"a"}, false, "No argument for format '%5:s'"},
    };
    for (const FmtCase& c : cases) {
        std::string out, error;
        bool ok = logfmt::Format(c.format, c.args.data(), c.args.size(), out, error);
        EXPECT_EQ(ok, c.ok) << c.format;
        EXPECT_EQ(ok ? out : error, c.expected) << c.format;
    }
}

TEST(LogFormat, LargestNumbersFormatWhole) {
    size_t count = 4000000000u;
    std::vector<LogArg> args = {LogArg(-9223372036854775807LL - 1), LogArg(2147483647),
                                LogArg(count)};
    std::string out, error;
    ASSERT_TRUE(logfmt::Format("%d %d %d", args.data(), args.size(), out, error));
    EXPECT_EQ(out, "-9223372036854775808 2147483647 4000000000");
}

}  // namespace
