#pragma once
// The two output tables: the cost table (one record per Format 11 record and model) and the
// import table (one row per Format 11 line). Both are written under temporary names and get
// their own names only in commit(), so a run that fails leaves no table a reader would take
// for a result.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engines/costmodel/CostModel.h"
#include "tables/Table.h"

namespace vt {

// The cost table's fields, in order (name, type, width, decimals).
std::vector<tables::FieldDef> CostTableFields();
std::vector<tables::FieldDef> ImportTableFields();

class OutputTables {
public:
    // folder without a trailing '/'; table names without extension.
    OutputTables(std::string folder, std::string costName, std::string importName);
    ~OutputTables();  // removes the temporary tables unless committed

    // Creates both temporary tables; false with the reason.
    bool create(std::string& why);
    // sameShipment: the shipment of the previous call, for another model (its fields are
    // copied rather than written again).
    bool addCost(long modelId, const Shipment& s, const CostLine& line, bool sameShipment = false);
    bool addImport(long lineNo, long long recordNo, const char* status, const std::string& reason);
    // Closes both tables and gives them their names; false with the reason.
    bool commit(std::string& why);

    const std::string& costPath() const { return costFinal_; }
    const std::string& importPath() const { return importFinal_; }
    long writeFaults() const { return writeFaults_; }

private:
    void discard();
    std::string folder_, costTemp_, importTemp_, costFinal_, importFinal_;
    std::unique_ptr<tables::Table> cost_, import_;
    std::vector<tables::Field*> cf_, imf_;
    std::vector<char> last_;  // the last record written for a new shipment
    std::array<bool, kComponents> lastZero_{};  // its components that are 0
    long writeFaults_ = 0;
    bool committed_ = false;
};

}  // namespace vt
