#pragma once
// Test support: a temporary program folder that is also the current folder (the log lies
// below the current folder).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>


namespace testsupport {

// A whole file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes as the whole file, replacing what was there.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Jobs at once on the machine are counted in a folder of the user's runtime folder: a test
// whose workers share an input folder counts its own, not those of tests running beside it.
inline void OwnRuntimeFolder(const std::string& dir) {
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::unsetenv("RUNTIME_DIRECTORY");
}

class TestHome {
public:
    TestHome() {
        char tmpl[] = "/tmp/tsbids-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~TestHome() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        WriteFile(path(rel), content);
    }
    std::string read(const std::string& rel) const { return ReadFile(path(rel)); }
    // Adds to a file, keeping what an installation put there (the sealed cost-model password).
    void append(const std::string& rel, const std::string& content) const {
        write(rel, (exists(rel) ? read(rel) : std::string()) + content);
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(path(rel)); }
    static std::string readFile(const std::string& full) { return ReadFile(full); }

    // The rating engine library beside the program, as an installation has it.
    void installEngine(const std::string& library) const {
        std::filesystem::create_symlink(library, path("QeltRator.so"));
    }
    // Every log file's lines without their time stamps, in file order.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (int day = 1; day <= 7; ++day) {
            std::istringstream in(readFile(path("log/TSBids" + std::to_string(day) + ".log")));
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                auto dash = line.find(" - ");
                texts.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
            }
        }
        return texts;
    }

private:
    std::string dir_;
    std::filesystem::path previous_;
};

}  // namespace testsupport
