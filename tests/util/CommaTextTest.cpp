#include <gtest/gtest.h>

#include <random>

#include "util/CommaText.h"
#include "util/TextUtil.h"

namespace {

using Fields = std::vector<std::string>;

// The in-place split of a copy of the line, at most maxFields fields, as strings.
Fields splitInPlace(std::string line, size_t maxFields) {
    std::vector<std::string_view> views(maxFields);
    const size_t n = SplitCommaTextInPlace(line.data(), line.size(), views.data(), maxFields);
    return Fields(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(n));
}

// The in-place split gives the copying split's fields, or their first ones when capped.
void expectInPlaceAgrees(const std::string& line, const Fields& fields) {
    EXPECT_EQ(splitInPlace(line, fields.size() + 3), fields) << line;
    for (size_t cap = 0; cap < fields.size(); ++cap)
        EXPECT_EQ(splitInPlace(line, cap), Fields(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(cap)))
            << line << " cap " << cap;
    // The columns of the line as FieldOfLine reads them from the fields.
    for (size_t n = 0; n <= fields.size() + 2; ++n) {
        std::string copy;
        std::vector<std::string_view> columns(n);
        SplitLineColumns(line, copy, columns.data(), n);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(columns[i], FieldOfLine(fields, i)) << line << " column " << i;
    }
}

TEST(CommaText, SplitRules) {
    struct Case {
        std::string line;
        Fields fields;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"   \t ", {}},
        {"a,b,c", {"a", "b", "c"}},
        {"  a , b ,c  ", {"a", "b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},
        {"a,,", {"a", "", ""}},
        {",", {"", ""}},
        {"a, ", {"a"}},                       // only a comma that is the last character adds a field
        {"ACME FREIGHT,X", {"ACME", "FREIGHT", "X"}},   // an unquoted blank ends a field
        {"a\tb", {"a", "b"}},
        {"\"ACME FREIGHT\",X", {"ACME FREIGHT", "X"}},
        {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}},
        {"\"\"", {""}},
        {"\"\",\"\"", {"", ""}},
        {"\"a,b\" , c", {"a,b", "c"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"unclosed, rest", {"unclosed, rest"}},
        {"a\"b,c", {"a\"b", "c"}},            // a quote inside an unquoted field is kept
        {"K1A0B1,M5V 2T6,1,2.5", {"K1A0B1", "M5V", "2T6", "1", "2.5"}},
        {std::string("a\0b,c", 5), {"a", "b", "c"}},
        {"\xE9t\xE9,\xFC", {"\xE9t\xE9", "\xFC"}},   // bytes above 127 are ordinary characters
        {"a,b\r", {"a", "b"}},
        {"\" acme Freight\t\",x\x01y,\"\x7f\"", {" acme Freight\t", "x", "y", "\x7f"}},
        {"abcdefghijklmnopqrstuvwxyz{|}~`@[\\]^_,\xe9" "abc", {"abcdefghijklmnopqrstuvwxyz{|}~`@[\\]^_", "\xe9" "abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommaText(c.line), c.fields) << c.line;
        expectInPlaceAgrees(c.line, c.fields);
    }
    // Several quoted fields with "" in one line: each is undone where it lies.
    expectInPlaceAgrees("\"a\"\"b\"\"\",\"\"\"\"\"\" , \"x y\"\"\",\"\"\"z", {"a\"b\"", "\"\"", "x y\"", "\"z"});
}

TEST(CommaText, SplitReusesTheVector) {
    Fields fields = {"old", "older", "oldest", "x"};
    SplitCommaText("n1,n2", fields);
    EXPECT_EQ(fields, (Fields{"n1", "n2"}));
    SplitCommaText("a,b,c,d,e", fields);
    EXPECT_EQ(fields, (Fields{"a", "b", "c", "d", "e"}));
    SplitCommaText("", fields);
    EXPECT_TRUE(fields.empty());
}

TEST(CommaText, JoinRules) {
    struct Case {
        Fields fields;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", "", "c"}, "a,,c"},
        {{"ACME FREIGHT", "X"}, "\"ACME FREIGHT\",X"},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"\x01"}, "\"\x01\""},
        {{"12.5", "-3", "\xE9t\xE9"}, "12.5,-3,\xE9t\xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinCommaText(c.fields), c.line) << c.line;
        // Field by field into memory, as AppendCommaField gives it.
        for (const std::string& f : c.fields) {
            std::string appended, written(2 * f.size() + 2, '\x7F');
            AppendCommaField(appended, f);
            written.resize(static_cast<size_t>(WriteCommaField(written.data(), f) - written.data()));
            EXPECT_EQ(written, appended) << f;
        }
    }
    std::string out = "prefix:";
    AppendCommaText(out, {"a b", "c"});
    EXPECT_EQ(out, "prefix:\"a b\",c");
}

// Whatever the fields, joining then splitting gives them back (a single empty field and an
// empty list included).
TEST(CommaText, JoinThenSplitGivesTheFieldsBack) {
    std::mt19937 rng(20120101);
    const std::string alphabet = std::string("ab ,\"\t\r\n\x01\xE9") + std::string(1, '\0');
    Fields fields, back;
    for (int round = 0; round < 20000; ++round) {
        fields.assign(rng() % 6, std::string());
        for (std::string& f : fields) {
            size_t len = rng() % 5;
            for (size_t i = 0; i < len; ++i) f.push_back(alphabet[rng() % alphabet.size()]);
        }
        std::string line = JoinCommaText(fields);
        SplitCommaText(line, back);
        ASSERT_EQ(back, fields) << "line: " << line;
        ASSERT_EQ(splitInPlace(line, 8), fields) << "line: " << line;
    }
}

}  // namespace
