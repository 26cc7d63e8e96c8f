// Lines per second of the comma-text rule on bid-like lines held in memory: splitting into
// a reused vector, and splitting then joining again (what the rated copy does per line).
// Counting the commas of the same bytes is the yardstick: no split can beat one pass.
//   bench_comma_text [lines]     (default 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/CommaText.h"

using Clock = std::chrono::steady_clock;

namespace {

// Builds the lines from a fixed seed (42), so every run splits the same bytes. Some fields come
// out empty, and one shipper in four is a quoted name with doubled quotes inside, so the quoted
// path of the split is exercised too.
std::vector<std::string> makeLines(size_t count) {
    std::mt19937 gen(42);
    auto rng = [&gen] { return static_cast<unsigned>(gen()); };
    std::vector<std::string> lines;
    lines.reserve(count);
    const char* shippers[] = {"ACME", "\"ACME FREIGHT LTD\"", "\"SAY \"\"HI\"\" INC\"", "NORTHWIND"};
    char buf[256];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf,
                      "K1A%uB%u,M5V%uT%u,%u,%u.%u,%s,%u,%s,X,%s,%s,CA,%s,,2012%02u%02u,%u",
                      rng() % 10, rng() % 10, rng() % 10, rng() % 10, rng() % 9 + 1, rng() % 90,
                      rng() % 10, (rng() % 3) ? "JQTW" : "", rng() % 9, (rng() % 2) ? "12.50" : "",
                      (rng() % 5) ? "PKG" : "LTR", shippers[rng() % 4],
                      (rng() % 2) ? "US" : "CA", rng() % 12 + 1, rng() % 28 + 1, rng() % 50);
        lines.emplace_back(buf);
    }
    return lines;
}

// Wall time of a single call to fn, taken on the steady clock so clock adjustments cannot skew it.
template <class Fn>
double seconds(Fn fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    auto lines = makeLines(count);
    size_t bytes = 0;
    // The 2 extra bytes per line count the "\r\n" each line would carry in a file, so the MB
    // figures match a file of these lines.
    for (const auto& l : lines) bytes += l.size() + 2;

    size_t commas = 0;
    // Each memchr hit is counted, then p steps past that comma; the length passed is the bytes
    // left in the line, and the loop ends when memchr finds no more commas.
    double tCount = seconds([&] {
        for (const auto& l : lines)
            for (const char* p = l.data(); (p = static_cast<const char*>(
                                                std::memchr(p, ',', l.data() + l.size() - p)));
                 ++p)
                ++commas;
    });

    std::vector<std::string> fields;
    // Summed and printed afterwards, so the split results are used and the field count can be
    // checked against the comma count.
    size_t fieldCount = 0;
    double tSplit = seconds([&] {
        for (const auto& l : lines) {
            SplitCommaText(l, fields);
            fieldCount += fields.size();
        }
    });

    std::string out;
    size_t outBytes = 0;
    double tBoth = seconds([&] {
        for (const auto& l : lines) {
            SplitCommaText(l, fields);
            AppendCommaText(out, fields);
            out.append("\r\n");
            // The output is dropped once it passes 1 MiB (1 << 20 bytes) so memory stays bounded,
            // with its size added first; the addition after the loop counts what is left over.
            if (out.size() > (1 << 20)) {
                outBytes += out.size();
                out.clear();
            }
        }
        outBytes += out.size();
    });

    double mb = bytes / 1e6;
    std::printf("lines %zu, %.1f MB, %zu fields, %zu commas, %zu bytes written\n", count, mb,
                fieldCount, commas, outBytes);
    std::printf("count commas   %8.3f s  %10.0f lines/s  %7.1f MB/s\n", tCount, count / tCount,
                mb / tCount);
    std::printf("split          %8.3f s  %10.0f lines/s  %7.1f MB/s  %.1fx the comma count\n",
                tSplit, count / tSplit, mb / tSplit, tSplit / tCount);
    std::printf("split + join   %8.3f s  %10.0f lines/s  %7.1f MB/s  %.1fx the comma count\n",
                tBoth, count / tBoth, mb / tBoth, tBoth / tCount);
    return 0;
}
