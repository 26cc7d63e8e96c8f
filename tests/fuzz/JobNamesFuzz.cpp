// Job file names. The input is taken twice: as a file name the watcher found (decoding never
// throws, and an accepted name is rebuilt exactly from what the decoders give), and as the
// pieces of a name the upload page would build (which must decode to those pieces).
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "util/JobNames.h"
#include "util/TextUtil.h"

namespace {

// Length of the name without its extension: the extension runs from the last full stop on,
// unless a folder separator follows it.
size_t namePart(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name.size();
    if (name.find('/', dot) != std::string::npos) return name.size();
    return dot;
}

void checkFoundName(const std::string& found) {
    const std::string name = UpperAscii(found);   // as the watcher passes names on
    std::string consolidation = "?", costModel = "?", month = "?", plain = "?";
    bool rate = false;
    const bool job = IsJobFile(name);
    JobOptions(name, consolidation, costModel, rate);
    JobMonthAndPlainName(name, month, plain);
    if (!job) return;

    const size_t len = namePart(name);
    FUZZ_CHECK(len >= 4);
    const std::string ext = name.substr(len);
    FUZZ_CHECK(consolidation.size() == 1 && costModel.size() == 1);
    FUZZ_CHECK(std::string("DLN").find(consolidation[0]) != std::string::npos);
    FUZZ_CHECK(std::string("AFHM").find(costModel[0]) != std::string::npos);
    FUZZ_CHECK(rate == (name[len - 1] == 'R'));
    FUZZ_CHECK(month.empty() || month.size() == 4);
    FUZZ_CHECK(plain.size() >= ext.size() && plain.compare(plain.size() - ext.size(), ext.size(), ext) == 0);
    const std::string base = plain.substr(0, plain.size() - ext.size());
    const std::string rebuilt = base + (month.empty() ? "" : "_" + month) + "_" + consolidation +
                                costModel + name[len - 1] + ext;
    FUZZ_CHECK(rebuilt == name);
}

// Bytes 0-2 choose the letters and whether there is a month; the rest is base name, month
// and extension, cut at the first two '|'.
void checkBuiltName(std::string_view in) {
    if (in.size() < 3) return;
    const char consolidation = "DLN"[static_cast<unsigned char>(in[0]) % 3];
    const char costModel = "AFHM"[static_cast<unsigned char>(in[1]) % 4];
    const char rateLetter = in[2];
    in.remove_prefix(3);
    size_t bar1 = in.find('|');
    if (bar1 == std::string_view::npos) return;
    size_t bar2 = in.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) return;
    std::string base(in.substr(0, bar1));
    std::string month(in.substr(bar1 + 1, bar2 - bar1 - 1));
    std::string ext(in.substr(bar2 + 1));
    if (!month.empty() && month.size() != 4) return;
    if (!ext.empty()) ext = "." + ext;

    // Names the grammar reads another way are not built by the upload page: a folder
    // separator, a full stop after the extension's, a rate letter that is a full stop, an
    // extension-less name with a full stop in it, or (without a month) a base name whose
    // fifth character from the end is "_" (it would be read as a month part).
    const std::string name = base + (month.empty() ? "" : "_" + month) + "_" + consolidation +
                             costModel + rateLetter + ext;
    if (name.find('/') != std::string::npos) return;
    if (ext.find('.', 1) != std::string::npos || rateLetter == '.') return;
    if (ext.empty() && name.find('.') != std::string::npos) return;
    if (month.empty() && base.size() > 4 && base[base.size() - 5] == '_') return;

    FUZZ_CHECK(IsJobFile(name));
    std::string c, m, gotMonth, plain;
    bool rate = false;
    JobOptions(name, c, m, rate);
    JobMonthAndPlainName(name, gotMonth, plain);
    FUZZ_CHECK(c == std::string(1, consolidation));
    FUZZ_CHECK(m == std::string(1, costModel));
    FUZZ_CHECK(rate == (rateLetter == 'R' || rateLetter == 'r'));
    FUZZ_CHECK(gotMonth == month);
    FUZZ_CHECK(plain == base + ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    checkFoundName(std::string(text));
    checkBuiltName(text);
    return 0;
}
