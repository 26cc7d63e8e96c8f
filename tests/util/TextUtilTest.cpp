/*
 * Checks the text helpers one group per test: field extraction, trimming and upper-casing, whole
 * and decimal number parsing, general and fixed formatting, and placing a value in an export row.
 * The fixture resets the format settings to their defaults before and after each test, so a test
 * that switches to a comma decimal separator cannot carry it into the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/TextUtil.h"
#include "log/FormatSettings.h"

namespace {

class TextUtil : public ::testing::Test {
protected:
    void SetUp() override { fmt_settings::set({}); }
    void TearDown() override { fmt_settings::set({}); }
};

TEST_F(TextUtil, FieldOfLine) {
    // Field 1 holds a tab and a 0x01 byte before xYz and a carriage return after it; all are
    // dropped, so control characters count as blanks here.
    const std::vector<std::string> fields = {" ab c ", "\t\x01xYz\r", "", "\xE9t\xE9 k1a"};
    EXPECT_EQ(FieldOfLine(fields, 0), "AB C");
    EXPECT_EQ(FieldOfLine(fields, 1), "XYZ");
    EXPECT_EQ(FieldOfLine(fields, 2), "");
    EXPECT_EQ(FieldOfLine(fields, 3), "\xE9T\xE9 K1A");   // only a..z are upper-cased
    // An index past the end, here 4 of four fields, gives an empty text, as does any index into an
    // empty list.
    EXPECT_EQ(FieldOfLine(fields, 4), "");
    EXPECT_EQ(FieldOfLine({}, 0), "");
}

TEST_F(TextUtil, TrimStripUpper) {
    // Only one trailing slash is removed, and a trailing backslash is left alone.
    EXPECT_EQ(StripTrailingSlash("/in//"), "/in/");
    EXPECT_EQ(StripTrailingSlash("/in"), "/in");
    EXPECT_EQ(StripTrailingSlash(""), "");
    EXPECT_EQ(StripTrailingSlash("C:\\IN\\"), "C:\\IN\\");
    EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimBlanks("  "), "");
    EXPECT_EQ(UpperAscii("acme_0312_dhr.txt"), "ACME_0312_DHR.TXT");
}

TEST_F(TextUtil, WholeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    // The largest long long reads back exactly, while one more overflows and fails; blanks, a lone
    // sign or a doubled sign fail too.
    const std::vector<Case> cases = {
        {"0", true, 0},        {"15341", true, 15341},  {"-2", true, -2},
        {"+7", true, 7},       {"007", true, 7},        {"", false, 0},
        {"abc", false, 0},     {"12a", false, 0},       {" 12", false, 0},
        {"12 ", false, 0},     {"1.5", false, 0},       {"-", false, 0},
        {"+", false, 0},       {"+-1", false, 0},       {"--1", false, 0},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"9223372036854775808", false, 0},
    };
    for (const Case& c : cases) {
        long long v = -99;
        EXPECT_EQ(ToWholeNumber(c.text, v), c.ok) << c.text;
        // On every failure v must still hold -99, so a failed parse never writes its output.
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

TEST_F(TextUtil, Numbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Unlike ToWholeNumber, blanks around the number are allowed; 1e999 overflows and is refused
    // like nan.
    const std::vector<Case> cases = {
        {"12.5", true, 12.5}, {" -0.25 ", true, -0.25}, {"3", true, 3},   {".5", true, 0.5},
        {"5.", true, 5},      {"1E3", true, 1000},      {"2.5e-2", true, 0.025},
        {"", false, 0},       {"abc", false, 0},        {"1,5", false, 0}, {"1e", false, 0},
        {".", false, 0},      {"1.2.3", false, 0},      {"1e999", false, 0}, {"nan", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ToNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

// A file's numbers carry a point whatever the user's separator; a typed number may carry
// either. A comma in a file's number is none (its fields are comma-separated).
TEST_F(TextUtil, NumbersUnderACommaDecimalLocale) {
    fmt_settings::set({',', '.', ':'});
    struct Case {
        const char* text;
        bool file, typed;
        double value;
    };
    const Case cases[] = {
        {"1.5", true, true, 1.5}, {"1,5", false, true, 1.5}, {"-2.5e1", true, true, -25}, {"1,5.0", false, false, 0}};
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(ToNumber(c.text, v), c.file) << c.text;
        if (c.file) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        v = 0;
        EXPECT_EQ(ToUserNumber(c.text, v), c.typed) << c.text;
        if (c.typed) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

TEST_F(TextUtil, FormatGeneralIsShortestUpTo15Digits) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.1 + 0.2 is 0.30000000000000004 in binary, and cutting to 15 significant digits gives 0.3,
    // while 1/3 shows all fifteen threes.
    const std::vector<Case> cases = {
        {0, "0"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {-3, "-3"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345, "123456789012345"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {2.5e-7, "2.5E-7"},
        {100, "100"},
        {1234.5678, "1234.5678"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatGeneral(c.value), c.text) << c.text;
    EXPECT_EQ(FormatGeneral(std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(FormatGeneral(-std::numeric_limits<double>::infinity()), "-INF");
    fmt_settings::set({',', '.', ':'});
    EXPECT_EQ(FormatGeneral(12.5), "12,5");
}

TEST_F(TextUtil, FormatFixed) {
    EXPECT_EQ(FormatFixed(12.345, 2), "12.35");
    EXPECT_EQ(FormatFixed(2.5, 0), "2");          // halves go to even, as printf rounds
    EXPECT_EQ(FormatFixed(1234567.891, 1), "1234567.9");
    // -0.001 rounds to zero at two places and loses its minus sign, while -1.25 keeps its sign and
    // goes to the even -1.2.
    EXPECT_EQ(FormatFixed(-0.001, 2), "0.00");
    EXPECT_EQ(FormatFixed(-1.25, 1), "-1.2");
    EXPECT_EQ(FormatFixed(1e20, 0), "100000000000000000000");
    fmt_settings::set({',', '.', ':'});
    EXPECT_EQ(FormatFixed(-7.5, 2), "-7,50");
}

TEST_F(TextUtil, SetExportColumn) {
    std::vector<std::string> row;
    SetExportColumn(row, 14, "x");
    // Setting column 14 on an empty row grows it to 84 columns at once, with the value at index
    // 13, so columns count from 1.
    ASSERT_EQ(row.size(), 84u);
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(row[i], i == 13 ? "x" : "") << i;
    SetExportColumn(row, 84, "last");
    EXPECT_EQ(row[83], "last");
    EXPECT_EQ(row[13], "x");

    std::vector<std::string> filled(3, "f");
    SetExportColumn(filled, 2, "two");               // within the row: kept as it is
    EXPECT_EQ(filled, (std::vector<std::string>{"f", "two", "f"}));
    // Column 4 lies past the 3-column row, so the row is rebuilt as 84 empty columns and the
    // earlier "f" values are lost, as filled[0] shows.
    SetExportColumn(filled, 4, "four");              // past it: 84 empty columns first
    ASSERT_EQ(filled.size(), 84u);
    EXPECT_EQ(filled[0], "");
    EXPECT_EQ(filled[3], "four");

    // Columns 0 and 85 fall outside 1 to 84 and are ignored.
    SetExportColumn(filled, 85, "out");              // no such column: nothing changes
    SetExportColumn(filled, 0, "out");
    EXPECT_EQ(filled.size(), 84u);
    EXPECT_EQ(filled[3], "four");
}

}  // namespace
