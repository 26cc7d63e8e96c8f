/*
 * Keeps columns and rows in plain vectors and builds the CLP model only in solve, so bounds, costs
 * and rows can be changed between solves. Column indices are positions in lower_, upper_ and
 * cost_, handed out from 0 by addColumn, and row terms refer to columns by that index.
 */
#include "pricing/LinearProgram.h"

#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

namespace pricing {

namespace {

// ±kInf becomes CLP's ±COIN_DBL_MAX, which it treats as no bound; finite values pass unchanged.
double clpBound(double v) { return v == LinearProgram::kInf ? COIN_DBL_MAX : v == -LinearProgram::kInf ? -COIN_DBL_MAX : v; }

}  // namespace

int LinearProgram::addColumn(double lower, double upper, double cost) {
    lower_.push_back(lower);
    upper_.push_back(upper);
    cost_.push_back(cost);
    return static_cast<int>(lower_.size() - 1);
}

// The column is not range-checked; it must come from addColumn.
void LinearProgram::setCost(int column, double cost) { cost_[static_cast<size_t>(column)] = cost; }

void LinearProgram::setBounds(int column, double lower, double upper) {
    lower_[static_cast<size_t>(column)] = lower;
    upper_[static_cast<size_t>(column)] = upper;
}

int LinearProgram::addRow(const std::vector<std::pair<int, double>>& terms, double lower, double upper) {
    rows_.push_back({terms, lower, upper});
    return static_cast<int>(rows_.size() - 1);
}

LinearProgram::Status LinearProgram::solve(bool maximise) {
    const int n = static_cast<int>(lower_.size());
    // An empty row-ordered matrix with n columns, so appendRow can place terms on any of them.
    CoinPackedMatrix matrix(false, 0, 0);   // row ordered
    matrix.setDimensions(0, n);
    std::vector<double> rowLower, rowUpper;
    for (const Row& r : rows_) {
        std::vector<int> index;
        std::vector<double> value;
        for (const auto& [c, v] : r.terms) {
            index.push_back(c);
            value.push_back(v);
        }
        matrix.appendRow(static_cast<int>(index.size()), index.data(), value.data());
        rowLower.push_back(clpBound(r.lower));
        rowUpper.push_back(clpBound(r.upper));
    }
    std::vector<double> colLower(n), colUpper(n);
    for (int i = 0; i < n; ++i) {
        colLower[i] = clpBound(lower_[i]);
        colUpper[i] = clpBound(upper_[i]);
    }
    try {
        ClpSimplex model;
        model.setLogLevel(0);
        model.loadProblem(matrix, colLower.data(), colUpper.data(), cost_.data(), rowLower.data(), rowUpper.data());
        // CLP takes -1 for maximising and 1 for minimising.
        model.setOptimizationDirection(maximise ? -1 : 1);
        // Dual simplex runs first; primal runs only when dual proves neither infeasibility nor
        // optimality.
        model.dual();
        if (model.isProvenPrimalInfeasible()) return Status::Infeasible;
        if (!model.isProvenOptimal()) {
            model.primal();
            if (model.isProvenPrimalInfeasible()) return Status::Infeasible;
            // Any other outcome that is not proven optimal is reported as Failed.
            if (!model.isProvenOptimal()) return Status::Failed;
        }
        const double* x = model.primalColumnSolution();
        // solution_ and objective_ change only on Optimal, so value() after a failed solve still
        // gives the last optimal solution.
        solution_.assign(x, x + n);
        objective_ = model.objectiveValue();
        return Status::Optimal;
    } catch (...) {
        return Status::Failed;   // CoinError and the like: said by the caller as a failed solve
    }
}

}  // namespace pricing
