#pragma once
// What the cost model stage made of one job: the part files its writing phase created and the
// parts the cost-model program ran on. Post-processing reads the cost tables of these parts
// and no others, so tables an earlier job of the same base name left can never join a result.
#include <cstdint>
#include <string>
#include <vector>

namespace costmodel {

struct CostParts {
    bool written = false;    // the writing phase went through to the bid's end
    std::vector<int> made;   // part numbers whose file was created, ascending
    std::vector<int> ran;    // of those, the ones the program ended on with status 0, ascending
    long long records = 0;                   // shipment lines written into the part files
    long long notShipments = 0;              // lines left out: they cannot be a shipment
    std::vector<long long> firstNotShipments;   // the first of them (the file's line numbers)

    // Every part made ran and the writing went through.
    bool AllRan() const { return written && ran == made; }

    // The parts whose cost tables post-processing reads: those that ran, in part order, up to
    // the first part that was made but did not run; none when the writing phase failed.
    std::vector<int> CostTables() const;
};

// Removes every part an earlier job of the base name left: base name + part number + ".txt"
// in the rated folder and the cost-model folder, and the cost and import tables with their
// indexes (base name + part number + "COST" / "IMP", ".dbf" / ".cdx") in the cost-model
// folder, whatever the number and the case of the names. A text file counts only when it begins
// as a Format 11 file (a rated bid of another account may bear such a name). Folders end
// with '/'.
void RemoveEarlierParts(const std::string& ratedDir, const std::string& vtOutDir, const std::string& baseName);

}  // namespace costmodel
