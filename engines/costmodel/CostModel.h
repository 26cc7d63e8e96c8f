#pragma once
// The cost model: from one Format 11 record and the unit costs of the cost database, the 28
// cost components of one model. Pure computation; the database is read elsewhere (CostDb).
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/costmodel/Format11.h"

namespace vt {

inline constexpr int kComponents = 28;
// The components in the order of the cost table.
extern const std::array<const char*, kComponents> kComponentCodes;
int ComponentIndex(std::string_view code);  // -1 when unknown

enum Lane { kDom = 0, kTb = 1, kWw = 2, kLanes = 3 };
enum Mode { kAir = 0, kGround = 1, kModes = 2 };

struct UnitCost {
    double perShipment = 0, perPiece = 0, perKg = 0, perKm = 0;
};

struct Model {
    long id = 0;
    std::string name;
    char kind = 'H';      // H historical, M marginal (variable shares), F future (escalated)
    long base = 0;        // the model whose unit costs it starts from
};

struct Terminal {
    double latitude = 0, longitude = 0;
};

// Everything the model reads from the database, held in memory for the run.
struct CostData {
    std::map<long, Model> models;
    // unitCosts[base model][lane][mode][component]
    std::map<long, std::array<std::array<std::array<UnitCost, kComponents>, kModes>, kLanes>> unitCosts;
    std::array<double, kComponents> variableShare{};            // of the marginal model
    std::map<long, std::array<double, kComponents>> escalation;  // of future models (default 1)
    std::unordered_map<std::string, Terminal> terminals;         // by five-digit number
    std::unordered_map<std::string, Mode> services;              // by service abbreviation
    std::unordered_map<std::string, double> accountDiscountPct;  // by account
    std::array<double, kLanes> defaultKm{};
    double circuityAir = 1, circuityGround = 1, minKm = 0;
    double densityLbPerCubicFoot = 10, letterCube = 0;
};

// One record's inputs, read from its Format 11 fields.
struct Shipment {
    std::string misc1;          // field 75, the record number as text
    long long recordNo = 0;
    long pieces = 1;            // field 42
    double weightLb = 0;        // field 46, per piece
    double puVol = 0;           // field 22
    double charge = 0;          // field 51
    std::string_view account;   // field 50
    std::string_view ocentre, dcentre;  // fields 16 and 37, five digits
    std::string_view opostal, dpostal;  // fields 17 and 38
    std::string_view service;   // field 55
    Lane lane = kDom;           // field 54
    bool letter = false;        // field 56 "LTR"
};

// Reads a split record. Returns false (with why) when the record cannot be costed: its record
// number (field 75) is not a whole number of at least 1. What had to be assumed is appended
// to notes ("pieces not a number: 1 assumed"), separated by "; ".
bool ReadShipment(const Format11Record& rec, Shipment& out, std::string& notes, std::string& why);

// The figures of one model for one shipment.
struct CostLine {
    double grossRev = 0, netRev = 0, cube = 0, km = 0, kg = 0;
    Mode mode = kGround;
    std::array<double, kComponents> cost{};
};

inline constexpr double kKgPerLb = 0.45359237;
inline constexpr double kEarthRadiusKm = 6371.0;
double GreatCircleKm(const Terminal& a, const Terminal& b);

// The shipment's facts that do not depend on the model (mode, distance, revenue, cube);
// assumptions (unknown service, centre 00000) appended to notes.
CostLine PrepareLine(const CostData& data, const Shipment& s, std::string& notes);
// The components of one model, on a line from PrepareLine.
void ComputeCosts(const CostData& data, const Model& model, const Shipment& s, CostLine& line);

}  // namespace vt
