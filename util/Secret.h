#pragma once
// A password while it is in memory, for the bid system and the cost-model program alike:
// a buffer that is overwritten on every path out, a guard that keeps the process from being
// dumped meanwhile, and a prompt that reads one line without echo.
#include <cstddef>
#include <string>

namespace secret {

// The longest password taken; a longer one is refused, never cut.
inline constexpr size_t kLongest = 4096;

// Overwrites every byte a string holds (its whole capacity) and empties it.
void Wipe(std::string& text);

// A password buffer. Its room is taken once, so growing up to kLongest + 2 bytes (a line end
// included) never leaves a copy behind in freed memory; it is wiped when it goes. Not copied
// nor moved: a move of a short string would leave its bytes where it was.
class Secret {
public:
    Secret() { text_.reserve(kLongest + 2); }
    ~Secret() { Wipe(text_); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Takes the bytes of from, which is wiped.
    void take(std::string& from);
    std::string& str() { return text_; }
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// While one lives the process cannot be dumped: not dumpable (no core, no ptrace by others,
// /proc files of it owned by root) and a core size limit of 0. The previous state comes back
// when the last one ends.
class NoCoreDump {
public:
    NoCoreDump();
    ~NoCoreDump();
    NoCoreDump(const NoCoreDump&) = delete;
    NoCoreDump& operator=(const NoCoreDump&) = delete;
};

enum class LineRead { Ok, Empty, TooLong };

// One line from standard input into out (its line end, LF or CR LF, dropped), read a byte at a
// time so no copy stays in a stream buffer; interrupted reads are retried. On a terminal the
// prompt goes to standard error and echo is off while the line is read; echo comes back on
// every end, a signal that ends the program (Ctrl-C) included. A line longer than kLongest is
// read to its end and refused (out left empty).
LineRead ReadPasswordLine(const char* prompt, Secret& out);

}  // namespace secret
