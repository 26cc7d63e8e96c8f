#pragma once
// Test support: a cost database made from the repository's script in a temporary folder, its
// odbc.ini, and runs of the real vt2bidui program against it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace costtest {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct RunResult {
    int status = -1;
    std::string err;  // standard error
};

// Runs argv with ODBCINI set, stdin from input; waits.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::string& odbcIni, const std::string& input = "",
                     const std::string& scratch = "/tmp") {
    std::string errPath = scratch + "/stderr.txt";
    std::string inPath = scratch + "/stdin.txt";
    WriteFile(inPath, input);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(err, 2);
        setenv("ODBCINI", odbcIni.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = ReadAll(errPath);
    return r;
}

// The parameter line of the bid system for a Format 11 file in folder.
inline std::string ParamLine(const std::string& folder, const std::string& f11, const std::string& models,
                             const std::string& cost, const std::string& imp) {
    return ",," + folder + "/" + f11 + ",T,T,T,F,," + models + ",D,P,CAD,,T," + folder + ",T,F,F,F,T," + cost +
           ",,,," + imp + "\r\n";
}

}  // namespace costtest
