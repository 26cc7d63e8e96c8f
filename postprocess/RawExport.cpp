#include "postprocess/RawExport.h"

#include <charconv>
#include <cmath>

#include "app/BidSystem.h"
#include "app/CommaText.h"
#include "app/TextUtil.h"
#include "log/FormatSettings.h"

namespace postprocess {

const char* const kRawHeader =
    "orig_cc,line_no,shipper,num_shipmt,dest_cc,market,service,zone,diata,rev_zone,type,products,"
    "tot_pu_vol,net_rev,gros_rev,acc_rev,volumes,weight,spost,tpost";

namespace {

constexpr int kRawColumns = 20;

// Columns of the shipment line used here.
constexpr size_t kZone = 5, kType = 8, kShipper = 9, kOrigin = 10, kDestination = 11;

std::string market(const std::string& origin, const std::string& destClass) {
    if (origin == "CA") {
        if (destClass == "D") return "DOM";
        if (destClass == "S") return "TB";
        return "WW";
    }
    return origin == "US" ? "TB" : "WW";
}

}  // namespace

std::string FixedText(double value, int decimals) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return FormatFixed(value, decimals);
    std::string out(buf, end);
    // A negative value that rounds to zero is shown as zero.
    if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    const char sep = fmt_settings::current().decimalSeparator;
    if (sep != '.') {
        size_t dot = out.find('.');
        if (dot != std::string::npos) out[dot] = sep;
    }
    return out;
}

std::string StripBrackets(const std::string& brackets, const std::string& value) {
    if (value.empty()) return std::string();
    std::string text = value;
    if (brackets.size() > 1) {
        size_t close = text.find(brackets[1]);
        if (close != std::string::npos) text.resize(close);
    }
    if (!brackets.empty()) {
        size_t open = text.find(brackets[0]);
        if (open != std::string::npos) text = text.substr(open + 1, 99);
    }
    return text;
}

bool RawExport::Create(const std::string& path) {
    rows_ = 0;
    return out_.create(path);
}

void RawExport::WriteRawRow(const CostFields& cost, const std::vector<std::string>& line) {
    std::vector<std::string>& row = system_.ExportRow;
    row.assign(kRawColumns, std::string());
    SetExportColumn(row, 1, StripBrackets("[]", cost.text(C::ocenter)));
    ++rows_;
    SetExportColumn(row, 2, std::to_string(rows_));
    SetExportColumn(row, 3, FieldOfLine(line, kShipper));
    SetExportColumn(row, 4, FixedText(cost.num(C::shipments), 0));
    SetExportColumn(row, 5, StripBrackets("[]", cost.text(C::dcenter)));
    bool letter = false;
    system_.GetLineService(line, abbr_, svcCode_, destClass_, letter);
    const std::string zone = FieldOfLine(line, kZone);
    SetExportColumn(row, 6, market(FieldOfLine(line, kOrigin), destClass_));
    SetExportColumn(row, 7, abbr_);
    SetExportColumn(row, 8, zone);
    SetExportColumn(row, 9, FieldOfLine(line, kDestination));
    SetExportColumn(row, 10, zone);
    SetExportColumn(row, 11, FieldOfLine(line, kType));
    SetExportColumn(row, 12, letter ? "LTR" : "PKG");
    SetExportColumn(row, 13, FixedText(cost.num(C::pu_vol), 0));
    SetExportColumn(row, 14, FixedText(cost.num(C::net_rev), 2));
    SetExportColumn(row, 15, FixedText(cost.num(C::gross_rev), 2));
    // Column 16 (acc_rev) stays empty.
    SetExportColumn(row, 17, FixedText(cost.num(C::pieces), 0));
    SetExportColumn(row, 18, FixedText(cost.num(C::weight), 1));
    SetExportColumn(row, 19, cost.text(C::opostal));
    SetExportColumn(row, 20, cost.text(C::dpostal));

    std::string& buffer = out_.buffer();
    if (rows_ == 1) {
        buffer += kRawHeader;
        buffer += "\r\n";
    }
    AppendCommaText(buffer, row);
    buffer += "\r\n";
    out_.flushIfFull();
}

void RawExport::Close() { out_.close(); }

void RawExport::Abandon() { out_.abandon(); }

}  // namespace postprocess
