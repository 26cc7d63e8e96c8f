// Text helpers under a process LC_NUMERIC with a comma (as a window toolkit sets it from the
// user's locale): the system's own separator setting alone decides what is written.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "util/TextUtil.h"
#include "log/FormatSettings.h"

TEST(NumericLocale, FormattingFollowsTheSeparatorSettingNotTheProcessLocale) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "fr_CA.UTF-8")) GTEST_SKIP() << "no fr_CA.UTF-8 locale (scripts/setup.sh makes it)";
    const fmt_settings::FormatSettings saved = fmt_settings::current();
    struct Texts {
        std::string fixed, general, small;
        bool read;
        double value;
    };
    auto texts = [] {
        Texts t;
        t.fixed = FormatFixed(12.5, 2);
        t.general = FormatGeneral(1234.125);
        t.small = FormatGeneral(0.000125);
        t.read = ToNumber("1e-400", t.value);
        return t;
    };
    fmt_settings::set({'.', '/', ':'});
    const Texts point = texts();
    fmt_settings::set({',', '/', ':'});
    const Texts comma = texts();
    fmt_settings::set(saved);
    std::setlocale(LC_NUMERIC, before.c_str());

    EXPECT_EQ(point.fixed, "12.50");
    EXPECT_EQ(point.general, "1234.125");
    EXPECT_EQ(point.small, "0.000125");
    EXPECT_EQ(comma.fixed, "12,50");
    EXPECT_EQ(comma.general, "1234,125");
    EXPECT_TRUE(point.read);   // too small: zero
    EXPECT_EQ(point.value, 0);
}
