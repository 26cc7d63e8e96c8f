// Scenario files. Input: the file's text. Properties: reading never crashes; a refusal gives
// at least one error; an accepted scenario has values within their ranges (CheckScenario finds
// nothing) and, written, reads back as the same scenario.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "pricing/ScenarioFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    std::vector<std::string> errors;
    const auto s = pricing::ParseScenario(text, &errors);
    if (!s) {
        FUZZ_CHECK(!errors.empty());
        return 0;
    }
    FUZZ_CHECK(errors.empty());
    FUZZ_CHECK(pricing::CheckScenario(*s, nullptr).ok());
    const std::string written = pricing::ScenarioJson(*s);
    std::vector<std::string> again;
    const auto back = pricing::ParseScenario(written, &again);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(pricing::ScenarioJson(*back) == written);
    return 0;
}
