#pragma once
// What one cost record adds to its model's result tables: a detail row and its share of the
// group row of its shipment line's products and zone.
#include <string>

#include "postprocess/CostFigures.h"
#include "postprocess/RawExport.h"
#include "postprocess/ResultTables.h"

namespace postprocess {

// The columns of the current shipment line that the result tables use.
struct LineFacts {
    static constexpr size_t kZoneColumn = 5, kTypeColumn = 8, kShipperColumn = 9;

    std::string shipper, zone, products = "PKG";
    bool letter = false;
    std::string service;          // of the zone, looked up for the line's first row
    bool serviceKnown = false;

    void Take(const LineColumns& line) {
        shipper.assign(line[kShipperColumn]);
        zone.assign(line[kZoneColumn]);
        letter = line[kTypeColumn] == "LTR";
        products = letter ? "LTR" : "PKG";
        serviceKnown = false;
    }
};

// The result set index (0 historical, 1 marginal, 2 future) of a model number, -1 for none;
// a number two settings share goes to the first of them.
struct ModelRoute {
    long numbers[3] = {0, 0, 0};
    int of(long modelId) const {
        for (int i = 0; i < 3; ++i)
            if (modelId == numbers[i]) return i;
        return -1;
    }
};

// Calls visit(set) for each record of cost, in the order of its selected tag, that a model
// number routes to a result set. Records of one model come in runs: the number is looked up
// when it changes (so leading records of model 0 are passed over whatever the settings say).
template <class Visit>
void VisitRoutedRecords(TableHandle cost, const CostFields& fields, const ModelRoute& route, Visit&& visit) {
    long previousModel = 0;
    int set = -1;
    for (int rc = d4top(cost); rc == 0; rc = d4skip(cost, 1)) {
        const long modelId = fields.whole(C::model_id);
        if (modelId != previousModel) {
            set = route.of(modelId);
            previousModel = modelId;
        }
        if (set >= 0) visit(static_cast<size_t>(set));
    }
}

// What of a record goes into its model's tables: its detail row, its share of a group row.
// The two touch different tables, so they may be done on different threads.
enum Folds : unsigned { kDetailRow = 1, kGroupRow = 2, kBothRows = 3 };

// services is the one tables looks zones up in.
inline void FoldRecord(ResultSet& set, const ResultTables& tables, ServiceNames& services, LineFacts& facts,
                       const CostRecord& record, long pieces, const std::string& month, unsigned folds) {
    if (folds & kDetailRow) {
        if (!facts.serviceKnown) {
            facts.service = services.of(facts.zone, facts.letter);
            facts.serviceKnown = true;
        }
        FillDetailRow(set.detail, record, facts.shipper, facts.zone, facts.products, month, pieces,
                      facts.service);
    }
    if (folds & kGroupRow) {
        tables.AddResultGroup(set.group, facts.shipper, facts.zone, facts.products, month);
        AverageIntoGroup(set.group, record, pieces);
    }
}

}  // namespace postprocess
