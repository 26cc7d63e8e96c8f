#pragma once
// The program's log: standard error, and from the moment the output folder is known also the
// file "vt2bidui.log" there (appended). Never given the password.
#include <cstdio>
#include <string>

namespace vt {

class RunLog {
public:
    ~RunLog();
    // Opens (appends to) folder + "/vt2bidui.log"; false when it cannot be written.
    bool openFile(const std::string& folder);
    void line(const std::string& text);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace vt
