#pragma once
// File helpers that log their own failures and never throw.
#include <string>

bool ClearReadOnly(const std::string& path);
bool DeleteFileWithLog(const std::string& path);            // "ERROR! DeleteFile(" path ")"
bool CopyFileWithLog(const std::string& source, const std::string& target);  // "ERROR! CopyFile(" ...
// A target is either the old file or the whole new one: rename within a file system,
// otherwise copy to a temporary name in the target folder and rename into place.
bool MoveFileWithLog(const std::string& source, const std::string& target);
