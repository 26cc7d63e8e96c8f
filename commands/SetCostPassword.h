#pragma once
// tsbids --set-cost-password: reads the cost-model password from standard input (without echo
// on a terminal) and stores it sealed in the program folder's settings file. Returns the
// program's exit status.
#include <string>

int SetCostPasswordCommand(const std::string& exeDir);
