#pragma once
// The program entry of the window: the application object, the main window, the message loop.
// Kept free of Qt so main.cpp needs no Qt header.
#include <string>

// Runs the window until it really closes; returns the program's exit status.
int RunWindow(int argc, char** argv, const std::string& exeDir);
