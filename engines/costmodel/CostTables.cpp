/*
 * Writes the run's results as two DBF tables: one row per model and shipment with its 28
 * components, and one row per input record with its status. Both are written under temporary names
 * tagged with the process id. The calls go create, then any number of addCost and addImport, then
 * commit, which flushes, closes and renames both to their final names. A pair that is never
 * committed is deleted by the destructor. cf_ and imf_ hold the field handles in table order, so
 * the CostField and ImportField enums index them directly.
 */
#include "engines/costmodel/CostTables.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tables/FieldCodec.h"

namespace vt {

namespace {
// The order must follow CostTableFields: 13 leading fields, the components at 13 to 40, then lane
// at 41 through kg at 44.
enum CostField {
    fModel, fMisc1, fPieces, fShipments, fOcenter, fDcenter, fOpostal, fDpostal, fPuVol, fGross, fNet,
    fWeight, fCube, fFirstComponent,
    fLane = fFirstComponent + kComponents, fSvc, fDistKm, fKg, fCostFieldCount
};
enum ImportField { iLine, iRecNo, iStatus, iReason, iFieldCount };

const char* kLaneText[] = {"DOM", "TB", "WW"};

// Brackets the centre, so "12345" is written as "[12345]", which fits the 7-character ocenter and
// dcenter fields.
std::string centre(std::string_view c) {
    std::string out = "[";
    out.append(c);
    out += ']';
    return out;
}
}  // namespace

std::vector<tables::FieldDef> CostTableFields() {
    std::vector<tables::FieldDef> f = {
        {"model_id", 'N', 6, 0},  {"misc1", 'C', 10, 0},    {"pieces", 'N', 6, 0},  {"shipments", 'N', 6, 0},
        {"ocenter", 'C', 7, 0},   {"dcenter", 'C', 7, 0},   {"opostal", 'C', 10, 0}, {"dpostal", 'C', 10, 0},
        {"pu_vol", 'N', 10, 0},   {"gross_rev", 'N', 14, 2}, {"net_rev", 'N', 14, 2}, {"weight", 'N', 12, 3},
        {"cube", 'N', 10, 3},
    };
    // One number field per component, 12 wide with 4 decimals, in kComponentCodes order.
    for (const char* c : kComponentCodes) f.push_back({c, 'N', 12, 4});
    f.push_back({"lane", 'C', 3, 0});
    f.push_back({"svc", 'C', 5, 0});
    f.push_back({"dist_km", 'N', 8, 1});
    f.push_back({"kg", 'N', 14, 3});
    return f;
}

std::vector<tables::FieldDef> ImportTableFields() {
    return {{"line", 'N', 10, 0}, {"rec_no", 'N', 10, 0}, {"status", 'C', 8, 0}, {"reason", 'C', 200, 0}};
}

OutputTables::OutputTables(std::string folder, std::string costName, std::string importName)
    : folder_(std::move(folder)) {
    const std::string stem = folder_ + "/";
    // Folder "out", name "cost" and process 4242 give out/cost.part4242.dbf, renamed to
    // out/cost.dbf on commit. The process id keeps two runs in one folder from writing the same
    // temporary file.
    const std::string tag = ".part" + std::to_string(::getpid()) + ".dbf";
    costTemp_ = stem + costName + tag;
    importTemp_ = stem + importName + tag;
    costFinal_ = stem + costName + ".dbf";
    importFinal_ = stem + importName + ".dbf";
}

OutputTables::~OutputTables() {
    if (!committed_) discard();
}

void OutputTables::discard() {
    // The tables are closed before their files are removed.
    cost_.reset();
    import_.reset();
    ::unlink(costTemp_.c_str());
    ::unlink(importTemp_.c_str());
}

bool OutputTables::create(std::string& why) {
    if (!tables::Table::create(costTemp_, CostTableFields()) || !(cost_ = tables::Table::open(costTemp_))) {
        why = "cannot create " + costTemp_;
        discard();
        return false;
    }
    if (!tables::Table::create(importTemp_, ImportTableFields()) || !(import_ = tables::Table::open(importTemp_))) {
        why = "cannot create " + importTemp_;
        discard();
        return false;
    }
    // Every later write depends on this order matching the CostField enum.
    for (int i = 0; i < cost_->fieldCount(); ++i) cf_.push_back(cost_->field(i));
    for (size_t c = 0; c < kComponents; ++c)
        if (cf_[fFirstComponent + c]->type() != 'N') {  // addCost writes them as number fields
            why = "unexpected layout of " + costTemp_;
            discard();
            return false;
        }
    for (int i = 0; i < import_->fieldCount(); ++i) imf_.push_back(import_->field(i));
    return true;
}

bool OutputTables::addCost(long modelId, const Shipment& s, const CostLine& line, bool sameShipment) {
    if (cost_->appendStart() != 0) return false;
    int bad = 0;
    auto& f = cf_;
    if (sameShipment) {
        // Another model of the shipment just written: its fields but model and costs stand.
        char* rec = cost_->beginChange();
        if (!rec) return false;
        // Copies the first model's whole record, captured below, including its shipment fields and
        // costs. The model id and any components that differ are written over it next.
        std::memcpy(rec, last_.data(), last_.size());
    } else {
        bad |= f[fMisc1]->assign(s.misc1);
        bad |= f[fPieces]->assignLong(s.pieces);
        bad |= f[fShipments]->assignLong(1);
        bad |= f[fOcenter]->assign(centre(s.ocentre));
        bad |= f[fDcenter]->assign(centre(s.dcentre));
        bad |= f[fOpostal]->assign(s.opostal);
        bad |= f[fDpostal]->assign(s.dpostal);
        bad |= f[fPuVol]->assignDouble(s.puVol);
        bad |= f[fGross]->assignDouble(line.grossRev);
        bad |= f[fNet]->assignDouble(line.netRev);
        bad |= f[fWeight]->assignDouble(s.weightLb);
        bad |= f[fCube]->assignDouble(line.cube);
        bad |= f[fLane]->assign(kLaneText[s.lane]);
        bad |= f[fSvc]->assign(s.service);
        bad |= f[fDistKm]->assignDouble(line.km);
        bad |= f[fKg]->assignDouble(line.kg);
    }
    bad |= f[fModel]->assignLong(modelId);
    // The components (number fields) are formatted straight into the record, as the field's
    // setter does; one that does not fit goes through the setter, which reports it.
    char* rec = cost_->beginChange();
    if (!rec) return false;
    for (size_t c = 0; c < kComponents; ++c) {
        // A component without unit costs is 0 in every model: the copy holds it already.
        if (sameShipment && line.cost[c] == 0 && lastZero_[c]) continue;
        const tables::Field* x = f[fFirstComponent + c];
        if (!tables::codec::formatNumber(line.cost[c], x->len(), x->dec(), rec + x->offset()))
            bad |= f[fFirstComponent + c]->assignDouble(line.cost[c]);
        // lastZero_ comes only from the shipment's first model, the one whose costs last_ holds.
        if (!sameShipment) lastZero_[c] = line.cost[c] == 0;
    }
    // A setter failure is counted in writeFaults_, but the record is still appended.
    if (bad) ++writeFaults_;
    // Captured after the components are written, so later models of the shipment can skip the zero
    // components.
    if (!sameShipment) last_.assign(cost_->record(), cost_->record() + cost_->recordLength());
    return cost_->append() == 0;
}

bool OutputTables::addImport(long lineNo, long long recordNo, const char* status, const std::string& reason) {
    if (import_->appendStart() != 0) return false;
    imf_[iLine]->assignLong(lineNo);
    // The record number is narrowed to long for the number field.
    imf_[iRecNo]->assignLong(static_cast<long>(recordNo));
    imf_[iStatus]->assign(status);
    // Cut to 200 characters, the width of the reason field; an empty reason leaves the field
    // blank.
    if (!reason.empty()) imf_[iReason]->assign(reason.size() > 200 ? reason.substr(0, 200) : reason);  // else blank
    return import_->append() == 0;
}

bool OutputTables::commit(std::string& why) {
    if (cost_->flush() != 0 || import_->flush() != 0) {
        why = "cannot write the tables in " + folder_;
        discard();
        return false;
    }
    // Both tables are closed before their files are renamed.
    cost_.reset();
    import_.reset();
    // An index left beside an earlier table of the same name would not match the new one.
    std::string oldCdx = costFinal_.substr(0, costFinal_.size() - 4) + ".cdx";
    ::unlink(oldCdx.c_str());
    // The cost table is renamed first. On any failure, whatever stands under the cost table's
    // final name is removed, so no cost table remains without its import table. The temporaries
    // are then deleted too.
    if (std::rename(costTemp_.c_str(), costFinal_.c_str()) != 0 ||
        std::rename(importTemp_.c_str(), importFinal_.c_str()) != 0) {
        why = "cannot rename the tables in " + folder_ + ": " + std::strerror(errno);
        ::unlink(costFinal_.c_str());
        discard();
        return false;
    }
    // Marks the pair as kept, so the destructor leaves the renamed files alone.
    committed_ = true;
    return true;
}

}  // namespace vt
