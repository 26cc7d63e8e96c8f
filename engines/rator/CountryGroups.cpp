#include "engines/rator/CountryGroups.h"

#include <cstring>

namespace qr {

namespace {
// Worldwide rate groups by ISO 3166-1 code; a country of the sources that no list names
// falls in the farthest group.
struct GroupList { int group; const char* codes; };
constexpr GroupList kGroups[] = {
    {1, "MX GT BZ SV HN NI CR PA PM GL BM"},
    {2, "AG AI AW BB BL BQ BS CU CW DM DO GD GP HT JM KN KY LC MF MQ MS PR SX TC TT VC VG VI"},
    {3, "GB IE FR DE NL BE LU CH AT IT ES PT DK SE NO FI IS MC LI AD SM VA GG JE IM FO AX GI MT SJ"},
    {4, "PL CZ SK HU SI HR BA RS ME MK AL GR CY BG RO MD UA BY LT LV EE RU XK TR GE AM AZ"},
    {5, "JP KR CN HK MO TW SG AU NZ"},
    {6, "IN PK BD LK NP BT MV TH VN LA KH MM MY ID PH BN TL MN KZ KG TJ TM UZ AF KP"},
    {7, "AR BO BR CL CO EC FK GF GY PE PY SR UY VE GS"},
    {8, "AE BH IL IQ IR JO KW LB OM PS QA SA SY YE EG LY TN DZ MA EH SD"},
};
}  // namespace

int WorldwideGroup(const std::string& code) {
    if (code == "CA" || code == "US") return 0;
    if (code.size() != 2) return kFarthestGroup;
    for (const GroupList& g : kGroups) {
        for (const char* p = g.codes; *p; p += (p[2] ? 3 : 2)) {
            if (p[0] == code[0] && p[1] == code[1]) return g.group;
            if (!p[2]) break;
        }
    }
    return kFarthestGroup;
}

}  // namespace qr
