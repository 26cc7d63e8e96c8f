#pragma once
// The fields post-processing reads and writes, taken once per table as field handles so that
// the per-record work does no lookups by name; an owned table handle that closes itself.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rating/ReferenceTables.h"
#include "tables/CodeBase.h"
#include "tables/FieldCodec.h"
#include "tables/Table.h"


namespace postprocess {

// Fields of the result layout (summary, group and detail tables).
enum class R : int {
    mth, shipper, name, products, zone, service, vol, ship,
    brd, bro, pd, dl, noo, nod, nox, o_other, d_other, dis, adv, igs, cgs, iis, gs,
    pickup, l_sort, cso, cst, csd, gfo, gft, gfd, aro, art, ard, afo, aft, afd,
    ocost, tcost, dcost, g_rev, revenue, wgt, cube,
    brkge, nop, other, c_sort, gr_feed, ramp, airfd,
    expense, profit, op_ratio, acc_rev, acprofit, aopratio,
    count
};
std::string_view ResultFieldName(R r);

// Fields of a cost table.
enum class C : int {
    model_id, misc1, pieces, shipments, ocenter, dcenter, opostal, dpostal, pu_vol,
    net_rev, gross_rev, weight, cube,
    brd, bro, pd, dl, noo, nod, nox, o_other, d_other, dis, adv, igs, cgs, iis, pu, ls,
    cso, cst, csd, gfo, gft, gfd, aro, art, ard, afo, aft, afd,
    count
};
std::string_view CostFieldName(C c);

// What a numeric field (N or F) reads as once v has been written to it: v rounded to the
// field's decimals as the table layer writes it, or 0 when it does not fit (asterisks). false
// for the cases this does not work out (other types, values beyond 15 digits): read it back.
bool StoredNumber(const tables::Field& f, double v, double& stored);

// A numeric field's width and decimals, taken once, for StoredNumber on the per-record path.
struct NumberShape {
    bool known = false;                     // N or F within 15 decimals: StoredNumber works
    int dec = 0;
    double scale = 1.0;                     // 10^dec
    unsigned long long limit[2] = {0, 0};   // the rounded digits fit below this (plain, negative)
    static NumberShape Of(const tables::Field& f);
};

inline bool StoredNumber(const NumberShape& shape, double v, double& stored) {
    if (!shape.known) return false;
    const double scaled = (v < 0 ? -v : v) * shape.scale;
    if (!(scaled < tables::codec::detail::kFastLimit)) return false;   // also NaN and the infinities
    // Rounded as the table layer rounds it when it writes the field.
    const unsigned long long u = tables::codec::detail::roundHalfAway(scaled);
    const bool negative = v < 0 && u != 0;
    if (u >= shape.limit[negative ? 1 : 0]) {
        stored = 0.0;   // asterisks
        return true;
    }
    stored = shape.dec > 0 ? static_cast<double>(u) / shape.scale : static_cast<double>(u);
    if (negative) stored = -stored;
    return true;
}

// Handles of the fields of one table, nullptr where the table lacks the field. Reading a
// missing field gives 0 (or empty text), writing one changes nothing, as the calls by name do.
template <class E>
class FieldSet {
public:
    tables::Field* operator[](E e) const { return f_[static_cast<size_t>(e)]; }
    double num(E e) const {
        const tables::Field* f = (*this)[e];
        return f ? f->number() : 0.0;
    }
    long whole(E e) const {
        const tables::Field* f = (*this)[e];
        return f ? f->integer() : 0;
    }
    std::string text(E e) const {
        const tables::Field* f = (*this)[e];
        return f ? f->text() : std::string();
    }
    void put(E e, double v) const {
        if (tables::Field* f = (*this)[e]) f->assignDouble(v);
    }
    // Writes v and answers what the field now holds (0 for a field the table lacks).
    double store(E e, double v) const {
        tables::Field* f = (*this)[e];
        if (!f) return 0.0;
        f->assignDouble(v);
        double stored;
        return StoredNumber(shape(e), v, stored) ? stored : f->number();
    }
    const NumberShape& shape(E e) const { return shapes_[static_cast<size_t>(e)]; }
    void putWhole(E e, long v) const {
        if (tables::Field* f = (*this)[e]) f->assignLong(v);
    }
    void putText(E e, std::string_view v) const {
        if (tables::Field* f = (*this)[e]) f->assign(v);
    }
    void set(E e, tables::Field* f) {
        f_[static_cast<size_t>(e)] = f;
        shapes_[static_cast<size_t>(e)] = f ? NumberShape::Of(*f) : NumberShape();
    }

private:
    std::array<tables::Field*, static_cast<size_t>(E::count)> f_{};
    std::array<NumberShape, static_cast<size_t>(E::count)> shapes_{};
};
using ResultFields = FieldSet<R>;
using CostFields = FieldSet<C>;

// Takes the handles of t's fields. Each field of `used` that t lacks is reported once, as
// the calls by name would report it (unless the data handle has field-name reporting off).
ResultFields TakeResultFields(TableHandle t, std::initializer_list<R> used);
CostFields TakeCostFields(TableHandle t);

// A table handle closed (d4close) when it goes.
class OwnedTable {
public:
    OwnedTable() = default;
    explicit OwnedTable(TableHandle t) : t_(t) {}
    ~OwnedTable() { close(); }
    OwnedTable(OwnedTable&& o) noexcept : t_(o.t_) { o.t_ = nullptr; }
    OwnedTable& operator=(OwnedTable&& o) noexcept {
        if (this != &o) {
            close();
            t_ = o.t_;
            o.t_ = nullptr;
        }
        return *this;
    }
    OwnedTable(const OwnedTable&) = delete;
    OwnedTable& operator=(const OwnedTable&) = delete;

    TableHandle get() const { return t_; }
    explicit operator bool() const { return t_ != nullptr; }
    void close() {
        if (t_) d4close(t_);
        t_ = nullptr;
    }

private:
    TableHandle t_ = nullptr;
};

// Service names of zones (GetZoneService, want abbreviation false), remembered per zone and
// letter flag for the run: detail and group rows ask for the same few zones over and over.
class ServiceNames {
public:
    explicit ServiceNames(const rating::RatingTables& tables) : tables_(tables) {}
    // zone is the zone text of the shipment line; not a whole number counts as zone 0.
    const std::string& of(const std::string& zone, bool letter);

private:
    const rating::RatingTables& tables_;
    struct Entry {
        std::string zone;
        bool letter = false;
        std::string name;
        bool used = false;
    };
    std::array<Entry, 64> cache_{};
};

}  // namespace postprocess
