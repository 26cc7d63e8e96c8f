#include "log/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>

namespace fmt_settings {

namespace {

FormatSettings g_settings;

// The first separator of a strftime pattern: the first character after a conversion that is
// neither '%' nor a letter or digit ("%d.%m.%Y" -> '.', "%H:%M:%S" -> ':').
char separatorOf(const char* pattern, char fallback) {
    if (!pattern) return fallback;
    bool afterConversion = false;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '%') {
            if (!p[1]) break;
            ++p;
            // skip flags and modifiers such as %-d, %Ey, %Od
            while (*p && (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' ||
                          *p == 'E' || *p == 'O'))
                ++p;
            if (!*p) break;
            afterConversion = true;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (afterConversion && !std::isalnum(c) && c != ' ' && c < 0x80) return *p;
    }
    return fallback;
}

}  // namespace

const FormatSettings& current() { return g_settings; }

void set(const FormatSettings& s) { g_settings = s; }

void initFromLocale() {
    FormatSettings s;
    // A private locale object: the process-wide C locale stays as it is, so strtod and
    // printf elsewhere keep the '.' that file formats need.
    locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        g_settings = s;
        return;
    }
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    if (radix && std::strlen(radix) == 1) s.decimalSeparator = radix[0];
    s.dateSeparator = separatorOf(nl_langinfo_l(D_FMT, loc), '/');
    s.timeSeparator = separatorOf(nl_langinfo_l(T_FMT, loc), ':');
    freelocale(loc);
    g_settings = s;
}

}  // namespace fmt_settings
