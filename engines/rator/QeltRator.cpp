// The 20 entry points of the rating engine library. Every entry point catches everything:
// no exception leaves the library, unknown handles and null texts are harmless.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/rator/Rating.h"
#include "engines/rator/RatorModel.h"
#include "engines/rator/RatorTables.h"

#define QR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- data: the current model is read without a lock; a replaced one is kept for a few more
// loads, so that a call that took it just before a reload never sees it freed.
constexpr size_t kKeptModels = 4;
std::mutex g_loadMutex;
std::deque<std::unique_ptr<qr::RatorModel>> g_models;
std::atomic<const qr::RatorModel*> g_model{nullptr};
std::atomic<bool> g_dirSet{false};
std::string g_dataDir;
const qr::RatorModel g_empty;

void Load(const std::string& dir) {
    auto model = std::make_unique<qr::RatorModel>();
    qr::TariffRows rows;
    std::string error;
    if (qr::ReadRatorTables(dir, rows, error)) model->build(rows);
    else std::fprintf(stderr, "QeltRator: %s\n", error.c_str());
    std::lock_guard<std::mutex> lock(g_loadMutex);
    g_dataDir = dir;
    g_models.push_back(std::move(model));
    g_model.store(g_models.back().get(), std::memory_order_release);
    while (g_models.size() > kKeptModels) g_models.pop_front();
}

// Without SetQeltRateDir the tables are taken from Data/ beside the library.
std::string DefaultDataDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultDataDir), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1)) + "Data/";
    }
    return "Data/";
}

const qr::RatorModel& Model() {
    const qr::RatorModel* m = g_model.load(std::memory_order_acquire);
    if (m) return *m;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!g_dirSet.load()) Load(DefaultDataDir());
    });
    m = g_model.load(std::memory_order_acquire);
    return m ? *m : g_empty;
}

// ---- contexts: handle = generation << 8 | slot; a closed or unknown handle finds nothing.
constexpr int kSlots = 256;
struct Slot {
    std::atomic<int32_t> handle{0};
    std::unique_ptr<qr::RatingContext> ctx;
};
std::array<Slot, kSlots> g_slots;
std::mutex g_slotMutex;
int32_t g_generation = 0;

qr::RatingContext* Ctx(int32_t h) {
    if (h <= 0) return nullptr;
    Slot& s = g_slots[h & (kSlots - 1)];
    return s.handle.load(std::memory_order_acquire) == h ? s.ctx.get() : nullptr;
}

int32_t Lookup(const char* code, char* buffer, bool canadian, bool city) {
    if (!buffer) return 0;
    buffer[0] = 0;
    const qr::RatorModel& m = Model();
    const qr::Place* p = canadian ? m.fsa(qr::FsaKey(code)) : m.zip(qr::ZipKey(code));
    if (!p) return 0;
    const char* text = city ? p->city.data() : p->region;
    const size_t n = std::min<size_t>(city ? p->city.size() : (p->region[0] ? (p->region[1] ? 2 : 1) : 0), 255);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return n > 0;
}

}  // namespace

QR_EXPORT int32_t StartQeltRating() {
    try {
        std::lock_guard<std::mutex> lock(g_slotMutex);
        for (int i = 0; i < kSlots; ++i) {
            Slot& s = g_slots[i];
            if (s.handle.load() != 0) continue;
            g_generation = g_generation >= 0x3FFFFF ? 1 : g_generation + 1;
            s.ctx = std::make_unique<qr::RatingContext>();
            int32_t h = (g_generation << 8) | i;
            s.handle.store(h, std::memory_order_release);
            return h;
        }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t CloseQeltRating(int32_t h) {
    try {
        std::lock_guard<std::mutex> lock(g_slotMutex);
        if (h <= 0) return 0;
        Slot& s = g_slots[h & (kSlots - 1)];
        if (s.handle.load() != h) return 0;
        s.handle.store(0, std::memory_order_release);
        s.ctx.reset();
        return 1;
    } catch (...) {
        return 0;
    }
}

QR_EXPORT int32_t NewSource(int32_t h, const char* origin) {
    try {
        if (auto* c = Ctx(h)) { c->newSource(origin); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t SetSingleRateOn(int32_t h) {
    try {
        if (auto* c = Ctx(h)) { c->setSingleRate(); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t NewShipment(int32_t h, const char* postal, const char* city, const char* state,
                              const char* country, const char* countryName) {
    try {
        if (auto* c = Ctx(h)) { c->newShipment(postal, country); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t SetShipPkgDetails(int32_t h, int32_t, int32_t level, const char*, int32_t, int32_t,
                                    int32_t, int32_t, int32_t) {
    try {
        if (auto* c = Ctx(h)) { c->setPackageDetails(level); return 1; }
    } catch (...) {
    }
    return 0;
}

// Paks travel as packages.
QR_EXPORT int32_t SetShipPakDetails(int32_t h, int32_t z0, int32_t level, const char* billOpt, int32_t z1,
                                    int32_t z2, int32_t z3, int32_t z4, int32_t z5) {
    return SetShipPkgDetails(h, z0, level, billOpt, z1, z2, z3, z4, z5);
}

QR_EXPORT int32_t SetShipENVDetails(int32_t h, int32_t level, const char*, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t, int32_t) {
    try {
        if (auto* c = Ctx(h)) { c->setLetterDetails(level); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t AddPackage(int32_t h, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double weight,
                             int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    try {
        if (auto* c = Ctx(h)) { c->addPackage(weight); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t ClearPackages(int32_t h) {
    try {
        if (auto* c = Ctx(h)) { c->clearPackages(); return 1; }
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t Calculate(int32_t h) {
    try {
        if (auto* c = Ctx(h)) return c->calculate(Model()) ? 1 : 0;
    } catch (...) {
    }
    return 0;
}

QR_EXPORT int32_t GetShipmentCharges(int32_t h, double* charge, double* billedLb, double* pieces,
                                     double* fuelPct, double* total, double* additional, int32_t* extArea) {
    try {
        qr::RatingResult r;
        if (auto* c = Ctx(h)) r = c->result();
        if (charge) *charge = r.charge;
        if (billedLb) *billedLb = r.billedLb;
        if (pieces) *pieces = r.pieces;
        if (fuelPct) *fuelPct = r.fuelPct;
        if (total) *total = r.charge + r.fuel + r.extArea;
        if (additional) *additional = r.fuel;
        if (extArea) *extArea = r.extArea;
        return r.rated ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QR_EXPORT int32_t GetShipmentZone(int32_t h, int32_t* zone, int32_t level) {
    try {
        int z = -1;
        if (auto* c = Ctx(h)) z = c->zoneFor(Model(), level);
        if (zone) *zone = z;
        return z;
    } catch (...) {
        if (zone) *zone = -1;
        return -1;
    }
}

QR_EXPORT int32_t GetCdnProv(const char* code, char* buffer) {
    try { return Lookup(code, buffer, true, false); } catch (...) { if (buffer) buffer[0] = 0; return 0; }
}

QR_EXPORT int32_t GetUSState(const char* code, char* buffer) {
    try { return Lookup(code, buffer, false, false); } catch (...) { if (buffer) buffer[0] = 0; return 0; }
}

QR_EXPORT int32_t GetCdnCity(const char* code, char* buffer) {
    try { return Lookup(code, buffer, true, true); } catch (...) { if (buffer) buffer[0] = 0; return 0; }
}

QR_EXPORT int32_t GetUSCity(const char* code, char* buffer) {
    try { return Lookup(code, buffer, false, true); } catch (...) { if (buffer) buffer[0] = 0; return 0; }
}

QR_EXPORT int32_t SetQeltRateDir(const char* dir) {
    try {
        std::string d = dir ? std::string(dir, strnlen(dir, 4096)) : std::string();
        if (d.empty()) return 0;   // no folder: the tables stay as they are
        if (d.back() != '/') d += '/';
        g_dirSet.store(true);
        Load(d);
        return Model().loaded() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QR_EXPORT int32_t CheckIndexes() {
    try {
        std::string dir;
        {
            std::lock_guard<std::mutex> lock(g_loadMutex);
            dir = g_dataDir;
        }
        if (dir.empty()) dir = DefaultDataDir();
        return qr::CheckRatorIndexes(dir) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QR_EXPORT int32_t EasyZone(int32_t svcCode, int32_t zone, const char* country) {
    try {
        const qr::RatorModel& m = Model();
        if (m.loaded()) return m.zoneMap().easyZone(svcCode, zone, country);
        static const qr::ZoneMap builtIn(qr::ServiceCatalogue());
        return builtIn.easyZone(svcCode, zone, country);
    } catch (...) {
        return zone;
    }
}
