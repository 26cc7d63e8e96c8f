#pragma once
// A delivered job's shipments as pricing needs them: per cost model, per shipment its gross
// tariff charge, its net revenue as priced, its expense, pieces, weight per piece and the
// group (service, lane, product) it falls in. Read from the detail tables post-processing
// delivers (base + X + "I.dbf") or from the compact file written beside them (CompactFile.h).
//
// Lane: the destination class of the first service whose zone range holds the zone (letter
// services for letters), as the Results chart groups them: D domestic, S transborder,
// I worldwide; a zone no service holds is in the lane "other".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pricing {

enum class Lane : uint8_t { Domestic, Transborder, Worldwide, Other };
constexpr int kLanes = 4;
const char* LaneName(Lane lane);                       // "domestic", ...
std::optional<Lane> LaneOfName(const std::string& name);   // also "D", "S", "I"

// One service of the installation's services table, as far as lanes need it.
struct ServiceZones {
    long szone = 0, ezone = 0;
    bool letter = false;
    char market = 0;   // D, S, I; 0 for none
};
// The services table at path (DataDir + "TSServices"); nullopt with error when unreadable.
std::optional<std::vector<ServiceZones>> ReadServiceZones(const std::string& path, std::string* error);
Lane LaneOfZone(const std::string& zone, bool letter, const std::vector<ServiceZones>& services);

struct Group {
    std::string service;   // the detail row's service name ("" when no service matched)
    Lane lane = Lane::Other;
    bool letter = false;   // products "LTR"
    std::string product() const { return letter ? "LTR" : "PKG"; }
};

// The shipments of one cost model, column by column.
struct ModelRows {
    char model = 'H';
    std::string path;                  // where they were read from
    std::vector<double> gross, net, expense;
    std::vector<float> weight;         // per piece
    std::vector<int32_t> pieces;
    std::vector<uint16_t> group;       // index into PricingJob::groups
    // Rows (0-based, in table order) that carry no charge: not rated, never re-priced.
    std::vector<uint32_t> unrated;
    size_t size() const { return gross.size(); }
};

struct PricingJob {
    std::string name;                  // the bid's base name
    std::string month;                 // MMYY of the rows, empty when unknown
    std::vector<Group> groups;
    std::vector<ModelRows> models;     // in the order H, M, F; those delivered only
    std::string note;                  // e.g. why a compact file was passed over; empty when none
    const ModelRows* model(char letter) const;
};

// Reads the job named base from outputDir (ending with "/"): the compact file when it is
// there and not older than the detail tables, else the detail tables of H, M and F that exist.
// servicesPath is the installation's services table. nullopt, with one clear message in
// error, when the job has no per-shipment figures or they cannot be read.
std::optional<PricingJob> LoadPricingJob(const std::string& outputDir, const std::string& base,
                                         const std::string& servicesPath, std::string* error);

// The detail tables only (what LoadPricingJob falls back to).
std::optional<PricingJob> LoadFromDetailTables(const std::string& outputDir, const std::string& base,
                                               const std::vector<ServiceZones>& services, std::string* error);

}  // namespace pricing
