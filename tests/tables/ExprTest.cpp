// Key and filter expressions evaluated on records.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "tables/Expr.h"
#include "tables/Table.h"

using tables::Expr;
using tables::Table;

namespace {
class ExprTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(Table::create(dir + "e", {{"name", 'C', 8, 0}, {"zone", 'C', 3, 0}, {"misc1", 'C', 6, 0},
                                              {"amt", 'N', 8, 2}, {"day", 'D', 8, 0}, {"ok", 'L', 1, 0}}));
        t = Table::open(dir + "e");
        ASSERT_TRUE(t);
        t->appendBlank();
        t->field("name")->assign("  abc");
        t->field("zone")->assign("5");
        t->field("misc1")->assign(" -12.5");
        t->field("amt")->assignDouble(3.456);
        t->field("day")->assign("20230704");
        t->field("ok")->assign("T");
    }
    std::string text(const std::string& e) {
        std::string err;
        auto x = Expr::compile(e, *t, err);
        EXPECT_TRUE(x) << e << ": " << err;
        if (!x) return "<error>";
        std::string out;
        x->evalText(t->record(), out);
        return out;
    }
    double number(const std::string& e) {
        std::string err;
        auto x = Expr::compile(e, *t, err);
        EXPECT_TRUE(x) << e << ": " << err;
        return x ? x->evalNumber(t->record()) : -999;
    }
    bool logical(const std::string& e) {
        std::string err;
        auto x = Expr::compile(e, *t, err);
        EXPECT_TRUE(x) << e << ": " << err;
        return x && x->evalLogical(t->record());
    }
    std::unique_ptr<Table> t;
};
}  // namespace

TEST_F(ExprTest, CharacterExpressions) {
    struct Case {
        const char* expr;
        const char* value;
        int width;
    } cases[] = {
        {"name", "  abc   ", 8},
        {"name+zone", "  abc   5  ", 11},
        {"NAME + Zone", "  abc   5  ", 11},
        {"upper(name)", "  ABC   ", 8},
        {"trim(name)+zone", "  abc5  ", 11},
        {"name-zone", "  abc5     ", 11},  // - moves the blanks of the left side to the end
        {"ltrim(name)", "abc   ", 8},
        {"alltrim(name)", "abc", 8},
        {"str(amt)", "         3", 10},
        {"str(amt,8,2)", "    3.46", 8},
        {"str(val(misc1),6,1)", " -12.5", 6},
        {"dtos(day)", "20230704", 8},
        {"dtoc(day)", "07/04/23", 8},
        {"left(zone,2)+right(name,3)", "5    ", 5},
        {"substr(name,3,2)", "ab", 2},
        {"iif(ok, 'Y', 'N')", "Y", 1},
        {"\"x\"+[y]+'z'", "xyz", 3},
        {"padl(alltrim(zone),3,'0')", "005", 3},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text(c.expr), c.value) << c.expr;
        std::string err;
        auto x = Expr::compile(c.expr, *t, err);
        ASSERT_TRUE(x) << c.expr;
        EXPECT_EQ(x->width(), c.width) << c.expr;
        EXPECT_EQ(x->type(), 'C') << c.expr;
    }
}

TEST_F(ExprTest, NumbersDatesAndLogicals) {
    EXPECT_DOUBLE_EQ(number("val(misc1)"), -12.5);
    EXPECT_DOUBLE_EQ(number("amt*2+1"), 3.46 * 2 + 1);
    EXPECT_DOUBLE_EQ(number("-amt"), -3.46);
    EXPECT_DOUBLE_EQ(number("day"), 2460130);  // Julian day of 2023-07-04
    EXPECT_TRUE(logical("ok"));
    EXPECT_TRUE(logical("zone = '5'"));
    EXPECT_TRUE(logical("name = '  ab'"));      // = compares the length of the right side
    EXPECT_FALSE(logical("name == '  ab'"));
    EXPECT_TRUE(logical("amt > 3 .AND. .NOT. deleted()"));
    EXPECT_TRUE(logical("amt < 3 .or. !ok = .F."));
    EXPECT_TRUE(logical("'b' $ name"));
    EXPECT_TRUE(logical("dtos(day) >= '20230101'"));
}

TEST_F(ExprTest, ExpressionsThatCannotBeUnderstood) {
    const char* bad[] = {"nosuch", "upper(amt)", "name+amt", "str(amt", "val(name,1)", "name +", "frob(name)",
                         "'open", "amt .AND. ok", ""};
    for (const char* e : bad) {
        std::string err;
        EXPECT_FALSE(Expr::compile(e, *t, err)) << e;
        EXPECT_FALSE(err.empty()) << e;
    }
}

// Expressions come from index files too: nesting and widths beyond reason are refused with
// an error instead of exhausting the stack or memory; ordinary depths still work.
TEST_F(ExprTest, HostileExpressionsAreRefused) {
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::string bad[] = {
        repeat("(", 100000) + "amt" + repeat(")", 100000),
        repeat("-", 100000) + "amt",
        repeat(".NOT. ", 50000) + "ok",
        "amt" + repeat("+amt", 50000),
        "name" + repeat("+name", 50000),
        "replicate(replicate(replicate(name,4096),4096),4096)",
        "upper(" + repeat("upper(", 5000) + "name" + repeat(")", 5001),
        "'" + std::string(70000, 'x') + "'",
        repeat("trim(", 40) + "replicate(name,4096)" + repeat(")", 40),   // 1.3 MB of text per record
    };
    for (const std::string& e : bad) {
        std::string err;
        EXPECT_FALSE(Expr::compile(e, *t, err)) << e.substr(0, 60);
        EXPECT_FALSE(err.empty()) << e.substr(0, 60);
    }
    EXPECT_NEAR(number(repeat("(", 60) + "amt" + repeat(")", 60) + repeat("+amt", 99)), 100 * 3.46, 1e-9);
    EXPECT_EQ(text("replicate(zone,3)"), "5  5  5  ");
    EXPECT_TRUE(logical("'abc' $ name"));
    EXPECT_FALSE(logical("'abd' $ name"));
    EXPECT_TRUE(logical("replicate('a',3000)+'b' $ replicate('a',4000)+'b'"));
    EXPECT_TRUE(logical(repeat("-", 40) + "1 = 1 .AND. " + repeat(".NOT. ", 40) + "ok"));
    EXPECT_EQ(text(repeat("upper(", 30) + "name" + repeat(")", 30)), "  ABC   ");
}
