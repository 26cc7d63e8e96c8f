#pragma once
// Exact re-pricing of a loaded job, shipment by shipment, for every cost model at once.
//
// A cell is a service in a lane in a weight band; the job's shipments fall in the cells the
// scenario's bands make. Pricer keeps per shipment its cell, so that a change of discounts is
// one pass over the shipments: what the analyst types is re-evaluated at once.
#include <array>
#include <string>
#include <vector>

#include "pricing/PricingJob.h"
#include "pricing/Money.h"
#include "pricing/Scenario.h"

namespace pricing {

struct Cell {
    std::string service;
    Lane lane = Lane::Other;
    size_t band = 0;
    std::string name(const std::vector<double>& bandLimits) const;   // "Ground domestic 0-5"
};

struct Figures {
    long shipments = 0, pieces = 0;
    double gross = 0, net = 0, expense = 0;
    double netAsPriced = 0;          // the job's own net revenue of the same shipments
    double profit() const { return net - expense; }
    double opRatio() const { return OperatingRatio(net, expense); }
    double profitAsPriced() const { return netAsPriced - expense; }
    double opRatioAsPriced() const { return OperatingRatio(netAsPriced, expense); }
    double discountPct() const { return gross == 0 ? 0 : 100 * (1 - net / gross); }   // realised
    void add(const Figures& o) {
        shipments += o.shipments;
        pieces += o.pieces;
        gross += o.gross;
        net += o.net;
        expense += o.expense;
        netAsPriced += o.netAsPriced;
    }
};

struct UnratedLine {
    uint32_t row = 0;                // 1-based record number in the detail table
    std::string where;               // service, lane and product
};

struct ModelResult {
    char model = 'H';
    Figures total;                   // the whole bid, unrated lines included at their own figures
    std::vector<Figures> cells;      // by cell index
    std::array<Figures, kLanes> lanes{};
    std::array<Figures, 2> products{};   // PKG, LTR
    std::vector<Figures> services;   // by Pricer::services() index
    Figures unrated;                 // lines without a charge: not re-priced
    std::vector<UnratedLine> unratedLines;   // the first ones, named
};

struct Evaluation {
    std::vector<ModelResult> models;
    const ModelResult* model(char letter) const;
};

// The discounts of a scenario resolved per cell, and the minimum per piece per group.
struct Prices {
    std::vector<double> cellPct;     // by cell index
    std::vector<double> groupMinimum;   // per piece, by group index; 0 for none
};

class Pricer {
public:
    Pricer(const PricingJob& job, std::vector<double> bandLimits);

    const PricingJob& job() const { return job_; }
    const std::vector<double>& bandLimits() const { return bandLimits_; }
    const std::vector<Cell>& cells() const { return cells_; }
    const std::vector<std::string>& services() const { return services_; }
    // The cell of a group and band.
    size_t cellOf(size_t group, size_t band) const { return atomCell_[group * bands_ + band]; }

    Prices resolve(const Scenario& s) const;
    // The job's own discount in each cell (its net revenue against its gross, to a thousandth
    // of a percent) and no minimum: prices the job as it was priced where its discount is one
    // per cell.
    Prices asPriced() const;
    Evaluation evaluate(const Prices& p) const;

    // For the solvers: per cell the net revenue at p and the gross of its shipments not held
    // at a minimum (the slope of revenue in the cell's discount, per percent, is -free / 100);
    // the first model's shipments.
    struct Revenue {
        std::vector<double> net, free;
        double fixed = 0;            // revenue of lines not re-priced
    };
    Revenue revenue(const Prices& p) const;
    // Per model and cell: expense and gross of the re-priceable shipments (fixed by the job).
    const std::vector<std::vector<Figures>>& staticCells() const { return static_; }
    // Per model: figures of the lines without a charge.
    const std::vector<Figures>& unratedFigures() const { return unratedStatic_; }

private:
    const PricingJob& job_;
    std::vector<double> bandLimits_;
    size_t bands_ = 1;
    std::vector<Cell> cells_;
    std::vector<std::string> services_;
    std::vector<size_t> groupService_;
    std::vector<uint32_t> atomCell_;                 // by group * bands + band
    std::vector<std::vector<uint32_t>> rowAtom_;     // per model, per row; ~0u for unrated
    std::vector<std::vector<Figures>> static_;       // per model, per atom (expense, gross, ...)
    std::vector<Figures> unratedStatic_;
    std::vector<std::vector<Figures>> staticAtoms_;
};

}  // namespace pricing
