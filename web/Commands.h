#pragma once
// The web front end's commands of `tsbids`:
//   tsbids [--home DIR] web [--listen ADDR:PORT]
//   tsbids [--home DIR] user add|passwd|remove|token NAME [--role analyst|viewer]
#include <string>
#include <vector>

extern const char* const kWebUsage;
extern const char* const kUserUsage;

int RunWebCommand(const std::string& home, const std::vector<std::string>& args);
int RunUserCommand(const std::string& home, const std::vector<std::string>& args);
