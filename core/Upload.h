#pragma once
// The "Process Input" page: bid files listed with their processing options, and their upload
// into the input folder under job file names. The window (or the command line) fills an
// UploadPage, hands it to TBidSystem's upload operations and shows what they changed.
#include <string>
#include <vector>

// What the page shows. The list's full paths are TBidSystem::UploadPaths, parallel to entries.
struct UploadPage {
    std::vector<std::string> entries;   // mmoUploadFile: option letters + "_" + file name
    std::vector<bool> selected;         // parallel to entries; missing ones are not selected
    int groupBy = 2;                    // rbgGroupBy: -1 none, 0 Date, 1 Location, 2 None
    int costBy = -1;                    // rbgCostBy: -1 none, 0 Historic, 1 Marginal, 2 Future, 3 All
    bool rateFile = true;               // chbRateFile
    std::string month;                  // ebxMth, as typed
    // A refusal (a month not valid, a job name that may not be) is said in a message box;
    // the window says it in its status line instead (UploadNotice), so that no modal box
    // keeps the job cycle waiting.
    bool refusalBoxes = true;

    bool isSelected(size_t i) const { return i < selected.size() && selected[i]; }
};

// What became of one listed file on an upload.
struct UploadedFile {
    // Refused: the job name would hold a comma or a control character (why says which).
    enum class State { Moved, Incomplete, NotMoved, Refused };
    std::string path;     // the listed full path
    std::string target;   // the job file it was to become; empty when Incomplete
    State state = State::Moved;
    std::string why;      // Refused: "a comma", "a line break", "a control character"
    // Incomplete: the options not set ("Pick-up consolidated by", "Cost Model")
    std::vector<std::string> missing;
};

struct UploadReport {
    bool monthValid = false;            // false: nothing was looked at
    std::vector<UploadedFile> files;    // in the order they were handled: last entry first
};

// The three option letters the controls stand for: consolidation ("D", "L", "N"), cost model
// ("H", "M", "F", "A" for all three) and rating ("R", else "_"); a blank for a group with
// nothing chosen.
std::string OptionLetters(const UploadPage& page);
// A list entry: option letters + "_" + the file name of path (no folder).
std::string UploadEntry(const std::string& letters, const std::string& path);
// Four digits whose first two are a month from 01 to 12 ("1299" yes, "1399", "0099" no).
bool MonthValid(const std::string& month);
// The job file name a listed file becomes: name without extension + "_" + month + "_" +
// letters + extension, e.g. ACME.TXT in December 2003 as DHR: ACME_1203_DHR.TXT.
std::string UploadJobName(const std::string& path, const std::string& month,
                          const std::string& letters);
