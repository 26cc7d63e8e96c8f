#include "postprocess/RawExport.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "app/BidSystem.h"
#include "app/CommaText.h"
#include "app/TextUtil.h"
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
    char* end = buf + sizeof buf;
    char* p = end;
    for (int i = 0; i < decimals; ++i) {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    if (decimals > 0) *--p = separator;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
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

bool RawExport::Create(const std::string& path) {
    rows_ = 0;
    return out_.create(path);
}

void RawExport::WriteRawRow(const CostFields& cost, const CostRecord& record, const LineColumns& line) {
    // The row's columns are refilled in place, so their storage is reused from row to row.
    std::vector<std::string>& row = system_.ExportRow;
    if (row.size() != kRawColumns) row.assign(kRawColumns, std::string());
    else
        for (std::string& column : row) column.clear();
    auto column = [&row](int n) -> std::string& { return row[static_cast<size_t>(n) - 1]; };
    AssignStripBrackets(column(1), "[]", cost.text(C::ocenter));
    ++rows_;
    char digits[24];
    column(2).assign(digits, std::to_chars(digits, digits + sizeof digits, rows_).ptr);
    column(3).assign(line[kShipper]);
    AssignFixedText(column(4), cost.num(C::shipments), 0);
    AssignStripBrackets(column(5), "[]", cost.text(C::dcenter));
    // The line's service: the first covering its zone; the destination class by the
    // destination country.
    const std::string_view destination = line[kDestination];
    const char destClass = destination == "CA" ? 'D' : destination == "US" ? 'S' : 'I';
    long long zone = 0;
    if (!ToWholeNumber(line[kZone], zone) || zone < INT_MIN || zone > INT_MAX) zone = 0;
    const TServiceRec* service = rating::ServiceForZone(system_, zone);
    column(6) = market(line[kOrigin], destClass);
    if (service) column(7) = service->svc_abbr;
    column(8).assign(line[kZone]);
    column(9).assign(destination);
    column(10) = column(8);
    column(11).assign(line[kType]);
    column(12) = line[kType] == "LTR" ? "LTR" : "PKG";
    AssignFixedText(column(13), cost.num(C::pu_vol), 0);
    AssignFixedText(column(14), record.net_rev, 2);
    AssignFixedText(column(15), record.gross_rev, 2);
    // Column 16 (acc_rev) stays empty.
    AssignFixedText(column(17), record.pieces, 0);
    AssignFixedText(column(18), record.weight, 1);
    column(19) = cost.text(C::opostal);
    column(20) = cost.text(C::dpostal);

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

void RawExport::Close() { out_.close(); }

void RawExport::Abandon() { out_.abandon(); }

}  // namespace postprocess
