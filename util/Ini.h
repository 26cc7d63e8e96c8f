#pragma once
// The settings file as Windows reads and writes INI files: "[Section]" lines and "key=value"
// lines, section and key names compared without regard to case (a..z only), keys may hold
// blanks, blanks around keys and values ignored, a value in matching quotes read without
// them, backslashes and everything else kept as they stand. Lines we do not touch are
// written back as they were (with CR LF), and the file is replaced in one step.
#include <optional>
#include <string>
#include <vector>

class IniFile {
public:
    enum class LoadResult { Loaded, Missing, Unreadable };

    // Reads the file; a missing file leaves an empty one. error holds why an existing file
    // could not be read.
    LoadResult Load(const std::string& path, std::string& error);
    void Parse(const std::string& content);

    // The value of the first matching key of the first matching section.
    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // A value that is not a whole number within int's range counts as missing.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;

    // Replaces the key's line, or adds it at the end of its section (adding the section at
    // the end of the file). false, changing nothing, for a value holding a line break or NUL.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

    // Writes to a temporary file beside path and renames it into place; false with the
    // reason in error when that failed (the old file then stays as it was).
    bool Save(const std::string& path, std::string& error) const;
    std::string Text() const;   // the file's content as Save writes it

    const std::vector<std::string>& Lines() const { return lines_; }

private:
    struct Range {
        size_t header, end;   // the section's "[..]" line and the first line after the section
    };
    std::optional<Range> findSection(const std::string& section) const;
    std::optional<size_t> findKey(const Range& r, const std::string& key) const;
    bool saveInPlace(const std::string& target, std::string& error) const;

    std::vector<std::string> lines_;
};
