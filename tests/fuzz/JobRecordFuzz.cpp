// Job records as the listing reads them from the output folder: any text is a record or a
// reason, never a crash; a record that reads is written back to a text that reads the same.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "results/JobRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    const auto record = results::ParseJobRecord(fuzz::asText(data, size), why);
    if (!record) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    const std::string text = results::JobRecordText(*record);
    std::string again;
    const auto reread = results::ParseJobRecord(text, again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(results::JobRecordText(*reread) == text);
    return 0;
}
