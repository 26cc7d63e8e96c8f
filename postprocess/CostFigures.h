#pragma once
// Cost and profit figures: one detail row per cost record, the record folded into its group
// row as running per-piece averages, and the figures of every row when a table is finished.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "postprocess/ResultLayout.h"

namespace postprocess {

// The numbers of one cost record, read once and shared by its detail row and its group row.
struct CostRecord {
    double brd, bro, pd, dl, noo, nod, nox, o_other, d_other, dis, adv, igs, cgs, iis, pu, ls;
    double cso, cst, csd, gfo, gft, gfd, aro, art, ard, afo, aft, afd;
    double net_rev, gross_rev, weight, cube;
    double pieces;   // as the field reads, for the raw export

    static CostRecord Read(const CostFields& cost);
    // Only what a raw export row takes (net_rev, gross_rev, weight, pieces); the rest 0.
    static CostRecord ReadForRaw(const CostFields& cost);

    // Component sums of the result layout, each summed left to right as written.
    double brkge() const { return brd + bro; }
    double nop() const { return noo + nod + nox; }
    double other() const { return o_other + d_other; }
    double c_sort() const { return cso + cst + csd; }
    double gr_feed() const { return gfo + gft + gfd; }
    double ramp() const { return aro + art + ard; }
    double airfd() const { return afo + aft + afd; }
    double gs() const { return dis + adv + igs + cgs + iis; }
    double ocost() const { return cso + gfo + aro + afo + bro + noo + o_other; }
    double tcost() const { return cst + gft + art + aft; }
    double dcost() const { return csd + gfd + ard + afd + brd + nod + d_other; }
};

// Which columns make up the expense of a row.
enum class Basis {
    Layout,      // detail and summary rows: the summed columns of the result layout
    Component,   // group rows: the single components
};

// Number of fields folded into a group row per piece (brd ... wgt).
inline constexpr size_t kAveragedFields = 35;

// The folded values of one group row (brd ... wgt, then cube), held at full precision from the
// first fold until the row is written: each fold starts from the value the one before gave, not
// from what the field would make of it, so a row's averages are those of its records' totals
// whatever the fields' decimals (folding from the stored values drifts by a rounding per fold).
struct GroupRowValues {
    static constexpr size_t kCube = kAveragedFields;
    std::array<double, kAveragedFields + 1> value{};
    uint64_t set = 0;   // bit i: field i was given a value; the others stay as they were
    long vol = 0, ship = 0;                   // the counts as the fields hold them
    bool volPending = false, shipPending = false;   // counts not yet written to the row
    bool loaded = false;
    bool pending = false;
};

// The fields folded into a group row (brd ... wgt, then cube), side by side for the
// per-record folding.
struct FoldedFields {
    std::array<tables::Field*, kAveragedFields + 1> field{};
    uint64_t present = 0;   // bit i: the table has field i
    bool taken = false;
};

// A result table with the handles of its fields.
struct ResultTable {
    OwnedTable table;
    ResultFields fields;
    FoldedFields folded;   // group tables, taken at the first fold
    // Group tables: the folded values of each row by record number, read from the row the
    // first time a record is folded into it; see WriteGroupRows.
    std::vector<GroupRowValues> groupRows;
    // Group tables: the row each group key was found at by a seek, until a row is added.
    std::unordered_map<std::string, long> rowOfKey;
    // Group tables: rows past this are written on every fold instead of held, and fold from
    // their fields' values as stored. Groups are few; a table of many more rows (one whose key
    // cannot be sought, say) is written through.
    long heldRows = 1 << 16;
    TableHandle get() const { return table.get(); }
};

// Appends the detail row of one cost record (P pieces) and gives it its figures; throws when
// the row cannot be added to the table.
void FillDetailRow(const ResultTable& detail, const CostRecord& cost, const std::string& shipper,
                   const std::string& zone, const std::string& products, const std::string& month,
                   long pieces, const std::string& serviceName);

// Folds the cost record into the group row that is current in the group table, at full
// precision. The averages and the counts are written by WriteGroupRows (FinishTable and the
// summary copy call it).
void AverageIntoGroup(ResultTable& group, const CostRecord& cost, long pieces);

// Writes the folded values still held for the group rows into the rows.
void WriteGroupRows(ResultTable& group);

// f := (f * V + x) / (V + P) on the current row; unchanged when V + P is 0.
void AverageIn(tables::Field* field, long vol, double x, long pieces);

// Gives every row with a positive vol its figures and removes the rows whose vol is not
// positive and whose ship is 0 (packing only when there was one). True when a row had a
// positive vol.
bool FinishTable(ResultTable& table, Basis basis);

// Expense, profit, op_ratio, acc_rev, acprofit and aopratio of the current row, each from the
// values as stored in the row.
void WriteFigures(const ResultFields& row, Basis basis);

}  // namespace postprocess
