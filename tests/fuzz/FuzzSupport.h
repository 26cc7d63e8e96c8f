#pragma once
// What the fuzz targets share: a checked property, a scratch folder of this process, the
// marker that splits one input into several files, and a quiet table layer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A property that must hold for every input; a failure is reported as a crash.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, \
                         #cond);                                                             \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// Separates the parts of one input (a table and its index, a file and the writes to make).
inline constexpr std::string_view kMarker = "\n#PART#\n";

// At most maxParts parts; the last one takes the rest of the input.
std::vector<std::string_view> splitParts(std::string_view input, size_t maxParts);

// A folder of this process (under $TMPDIR, else /dev/shm, else /tmp), removed at exit.
const std::string& scratchDir();
void writeFile(const std::string& path, std::string_view data);
bool readFile(const std::string& path, std::string& out);
void removeFile(const std::string& path);

// Table layer errors are expected on broken files: drop them instead of printing them.
void quietTables();

inline std::string_view asText(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
