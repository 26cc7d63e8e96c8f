#include "postprocess/RawExport.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "util/CommaText.h"
#include "util/TextUtil.h"
#include "log/FormatSettings.h"
#include "rating/LookupIndex.h"

namespace postprocess {

const char* const kRawHeader =
    "orig_cc,line_no,shipper,num_shipmt,dest_cc,market,service,zone,diata,rev_zone,type,products,"
    "tot_pu_vol,net_rev,gros_rev,acc_rev,volumes,weight,spost,tpost";

namespace {

constexpr int kRawColumns = 20;

// Columns of the shipment line used here.
constexpr size_t kZone = 5, kType = 8, kShipper = 9, kOrigin = 10, kDestination = 11;

const char* market(std::string_view origin, char destClass) {
    if (origin == "CA") {
        if (destClass == 'D') return "DOM";
        if (destClass == 'S') return "TB";
        return "WW";
    }
    return origin == "US" ? "TB" : "WW";
}

// The text when value * 10^decimals is clearly nearer one whole number than any other: the
// product's error is then far below the distance to a tie, so that whole number is also
// what exact rounding of value gives. False for the other cases.
bool AssignClearFixed(std::string& out, double value, int decimals, char separator) {
    static const double kScale[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals < 0 || decimals > 3) return false;
    const double scaled = (value < 0 ? -value : value) * kScale[decimals];
    if (!(scaled < 1e12)) return false;
    unsigned long long u = static_cast<unsigned long long>(scaled);
    const double fraction = scaled - static_cast<double>(u);
    if (fraction > 0.4 && fraction < 0.6) return false;
    if (fraction >= 0.6) ++u;
    const bool minus = value < 0 && u != 0;   // a negative value that rounds to zero shows as zero
    char buf[32];
    char* const end = buf + sizeof buf;
    char* p = tables::codec::detail::putScaled(u, decimals, end);
    if (decimals > 0) end[-decimals - 1] = separator;
    if (minus) *--p = '-';
    out.assign(p, static_cast<size_t>(end - p));
    return true;
}

}  // namespace

void AssignFixedText(std::string& out, double value, int decimals) {
    const char sep = fmt_settings::current().decimalSeparator;
    if (AssignClearFixed(out, value, decimals, sep)) return;
    if (std::isnan(value)) {
        out = "NAN";
        return;
    }
    if (std::isinf(value)) {
        out = value > 0 ? "INF" : "-INF";
        return;
    }
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out = FormatFixed(value, decimals);
        return;
    }
    // A negative value that rounds to zero is shown as zero.
    const char* begin = buf;
    if (buf[0] == '-' && std::string_view(buf, static_cast<size_t>(end - buf)).find_first_not_of("-0.") ==
                             std::string_view::npos)
        ++begin;
    out.assign(begin, static_cast<size_t>(end - begin));
    if (sep != '.') {
        size_t dot = out.find('.');
        if (dot != std::string::npos) out[dot] = sep;
    }
}

std::string FixedText(double value, int decimals) {
    std::string out;
    AssignFixedText(out, value, decimals);
    return out;
}

void AssignStripBrackets(std::string& out, std::string_view brackets, std::string_view value) {
    if (brackets.size() > 1) {
        size_t close = value.find(brackets[1]);
        if (close != std::string_view::npos) value = value.substr(0, close);
    }
    if (!brackets.empty()) {
        size_t open = value.find(brackets[0]);
        if (open != std::string_view::npos) value = value.substr(open + 1, 99);
    }
    out.assign(value);
}

std::string StripBrackets(const std::string& brackets, const std::string& value) {
    std::string out;
    AssignStripBrackets(out, brackets, value);
    return out;
}

RawExport::~RawExport() {
    filled_ = 0;
    Stop();
}

bool RawExport::Create(const std::string& path) {
    filled_ = 0;
    Stop();
    rows_ = 0;
    error_ = nullptr;
    if (!out_.create(path)) return false;
    filling_.resize(kBatch);
    handed_.resize(kBatch);
    stop_ = false;
    busy_ = false;
    try {
        thread_ = std::thread(&RawExport::WriterLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: each batch is written by the caller as it is handed over.
    }
    return true;
}

void RawExport::WriteRawRow(const CostFields& cost, const CostRecord& record, const LineColumns& line) {
    if (filling_.size() < kBatch) filling_.resize(kBatch);
    RawLine& l = filling_[filled_];
    l.ocenter = cost.text(C::ocenter);
    l.dcenter = cost.text(C::dcenter);
    l.opostal = cost.text(C::opostal);
    l.dpostal = cost.text(C::dpostal);
    l.shipments = cost.num(C::shipments);
    l.puVol = cost.num(C::pu_vol);
    l.netRev = record.net_rev;
    l.grossRev = record.gross_rev;
    l.pieces = record.pieces;
    l.weight = record.weight;
    l.shipper.assign(line[kShipper]);
    l.zone.assign(line[kZone]);
    l.origin.assign(line[kOrigin]);
    l.destination.assign(line[kDestination]);
    l.type.assign(line[kType]);
    if (++filled_ == kBatch) HandOver();
}

void RawExport::HandOver() {
    if (filled_ == 0) return;
    if (!thread_.joinable()) {
        WriteBatch(filling_, filled_);
        filled_ = 0;
        RethrowError();
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (error_) {
        filled_ = 0;
        lock.unlock();
        RethrowError();
    }
    std::swap(filling_, handed_);
    handedCount_ = filled_;
    filled_ = 0;
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
}

void RawExport::WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        if (!busy_) return;   // stopped with nothing left to write
        lock.unlock();
        WriteBatch(handed_, handedCount_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void RawExport::WriteBatch(const std::vector<RawLine>& lines, size_t n) {
    if (error_) return;
    try {
        for (size_t i = 0; i < n; ++i) WriteRow(lines[i]);
    } catch (...) {
        error_ = std::current_exception();
    }
}

void RawExport::Stop() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RawExport::RethrowError() {
    if (error_) std::rethrow_exception(error_);
}

void RawExport::WriteRow(const RawLine& l) {
    // The row's columns are refilled in place, so their storage is reused from row to row.
    std::vector<std::string>& row = row_;
    if (row.size() != kRawColumns) row.assign(kRawColumns, std::string());
    else
        for (std::string& column : row) column.clear();
    auto column = [&row](int n) -> std::string& { return row[static_cast<size_t>(n) - 1]; };
    AssignStripBrackets(column(1), "[]", l.ocenter);
    ++rows_;
    char digits[24];
    column(2).assign(digits, std::to_chars(digits, digits + sizeof digits, rows_).ptr);
    column(3) = l.shipper;
    AssignFixedText(column(4), l.shipments, 0);
    AssignStripBrackets(column(5), "[]", l.dcenter);
    // The line's service: the first covering its zone; the destination class by the
    // destination country.
    const char destClass = rating::DestinationClassOf(l.destination);
    const TServiceRec* service = rating::ServiceForZoneColumn(tables_, l.zone);
    column(6) = market(l.origin, destClass);
    if (service) column(7) = service->svc_abbr;
    column(8) = l.zone;
    column(9) = l.destination;
    column(10) = column(8);
    column(11) = l.type;
    column(12) = l.type == "LTR" ? "LTR" : "PKG";
    AssignFixedText(column(13), l.puVol, 0);
    AssignFixedText(column(14), l.netRev, 2);
    AssignFixedText(column(15), l.grossRev, 2);
    // Column 16 (acc_rev) stays empty.
    AssignFixedText(column(17), l.pieces, 0);
    AssignFixedText(column(18), l.weight, 1);
    column(19) = l.opostal;
    column(20) = l.dpostal;
    // A spreadsheet opening the file takes a text starting with one of these for a formula: the
    // apostrophe inside the field keeps it text. Number columns are never touched.
    for (int text : {1, 3, 5, 7, 8, 9, 10, 11, 19, 20}) {
        std::string& c = column(text);
        if (!c.empty() && c.front() != '\0' && std::strchr("=+-@\t\r", c.front()) != nullptr) c.insert(0, 1, '\'');
    }

    std::string& buffer = out_.buffer();
    if (rows_ == 1) {
        buffer += kRawHeader;
        buffer += "\r\n";
    }
    // The row written straight into the buffer, with room for every column quoted.
    size_t room = 2;
    for (const std::string& c : row) room += 2 * c.size() + 3;
    const size_t at = buffer.size();
    buffer.resize(at + room);
    char* p = buffer.data() + at;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) *p++ = ',';
        p = WriteCommaField(p, row[i]);
    }
    *p++ = '\r';
    *p++ = '\n';
    buffer.resize(static_cast<size_t>(p - buffer.data()));
    out_.flushIfFull();
}

void RawExport::Close() {
    HandOver();
    Stop();
    RethrowError();
    out_.close();
}

void RawExport::Abandon() {
    filled_ = 0;
    Stop();
    out_.abandon();
}

}  // namespace postprocess
