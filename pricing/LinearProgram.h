#pragma once
// A small linear program behind our own interface (COIN-OR CLP underneath): columns with
// bounds and costs, rows as sparse sums with lower and upper limits, minimised or maximised.
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace pricing {

class LinearProgram {
public:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    enum class Status { Optimal, Infeasible, Failed };

    int addColumn(double lower, double upper, double cost = 0);
    void setCost(int column, double cost);
    void setBounds(int column, double lower, double upper);
    int addRow(const std::vector<std::pair<int, double>>& terms, double lower, double upper);

    Status solve(bool maximise = false);
    double value(int column) const { return solution_[static_cast<size_t>(column)]; }
    double objective() const { return objective_; }
    size_t columns() const { return lower_.size(); }

private:
    std::vector<double> lower_, upper_, cost_;
    struct Row {
        std::vector<std::pair<int, double>> terms;
        double lower, upper;
    };
    std::vector<Row> rows_;
    std::vector<double> solution_;
    double objective_ = 0;
};

}  // namespace pricing
