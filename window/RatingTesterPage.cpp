// "Rating Tester": one shipment typed in by hand, rated by TBidSystem::RateItClick.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

#include "window/MainRateForm.h"
#include "window/ShownText.h"

namespace {

// Creates a label owned by parent, given an object name so it can be found by name, and aligned
// left and vertically centred unless align says otherwise.
QLabel* label(QWidget* parent, const char* name, const QString& caption,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setAlignment(align);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, int chars) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // The minimum width is half the width of chars capital W's plus 12 pixels. For chars 8 that is
    // the advance of "WWWWWWWW" divided by 2, plus 12.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString(chars, 'W')) / 2 + 12);
    return e;
}

// A result box: read-only, on the button face colour, out of the tab order.
QLineEdit* result(QWidget* parent, const char* name) {
    // Every result box is sized for 12 characters. ClickFocus keeps the box selectable by mouse
    // for copying, while Tab passes it by.
    QLineEdit* e = edit(parent, name, 12);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);
    // Painting the Base role in the Button colour makes the box read as a display rather than an
    // input. The change is made on a copy of the palette, so other widgets keep theirs.
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    e->setPalette(pal);
    return e;
}

// The box is written only on a real change, because setText clears its undo history and moves its
// cursor to the end even when the text is the same.
void setIfChanged(QLineEdit* box, const QString& text) {
    if (box->text() != text) box->setText(text);
}

}  // namespace

// Builds the tab once and keeps its boxes in members that btnRateItClick reads and writes.
// Everything sits on a sunken frame in a six-column grid, with grid rows 4, 8 and 12 left blank as
// 8-pixel gaps.
QWidget* TMainRateForm::buildTesterPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet2");
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(4, 4, 4, 4);
    Bevel2 = new QFrame(page);
    Bevel2->setObjectName("Bevel2");
    Bevel2->setFrameShape(QFrame::StyledPanel);
    Bevel2->setFrameShadow(QFrame::Sunken);
    outer->addWidget(Bevel2);

    auto* g = new QGridLayout(Bevel2);
    g->setHorizontalSpacing(6);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;

    auto* hint = label(Bevel2, "Label18",
                       "For Zip Codes Enter: '%12345'\n      Intl Codes Enter: '#12345'");
    g->addWidget(hint, 0, 0, 1, 6, Qt::AlignHCenter);

    g->addWidget(label(Bevel2, "Label11", "Postal Code"), 1, 0, 1, 2);
    g->addWidget(label(Bevel2, "Label1", "From"), 2, 0);
    g->addWidget(label(Bevel2, "Label2", "To"), 2, 1, 1, 2);
    g->addWidget(label(Bevel2, "Label19", "City"), 2, 3, 1, 2);
    g->addWidget(label(Bevel2, "Label20", "C. Code"), 2, 5);

    ebxPostalFrom = edit(Bevel2, "ebxPostalFrom", 8);
    ebxPostalTo = edit(Bevel2, "ebxPostalTo", 8);
    ebxCity = edit(Bevel2, "ebxCity", 8);
    ebxCountryCode = edit(Bevel2, "ebxCountryCode", 3);
    g->addWidget(ebxPostalFrom, 3, 0);
    g->addWidget(ebxPostalTo, 3, 1, 1, 2);
    g->addWidget(ebxCity, 3, 3, 1, 2);
    g->addWidget(ebxCountryCode, 3, 5);

    g->setRowMinimumHeight(4, 8);
    g->addWidget(label(Bevel2, "Label6", "Bill Opt"), 5, 0);
    g->addWidget(label(Bevel2, "Label7", "Service Lvl / Code"), 5, 1, 1, 3);
    LblWeight = label(Bevel2, "LblWeight", "Weight");
    g->addWidget(LblWeight, 5, 4, 1, 2);

    // The combo is editable so that a bill option outside the five listed can be typed. NoInsert
    // keeps such text out of the list, which therefore stays at its five entries.
    cbxBillOpt = new QComboBox(Bevel2);
    cbxBillOpt->setObjectName("cbxBillOpt");
    cbxBillOpt->setEditable(true);
    cbxBillOpt->addItems({"P/P", "F/C", "TPB", "F/D", "SDV"});
    cbxBillOpt->setInsertPolicy(QComboBox::NoInsert);
    ebxServiceLvl = edit(Bevel2, "ebxServiceLvl", 3);
    ebxServiceCode = edit(Bevel2, "ebxServiceCode", 3);
    ebxWeight = edit(Bevel2, "ebxWeight", 5);
    g->addWidget(cbxBillOpt, 6, 0);
    g->addWidget(ebxServiceLvl, 6, 1);
    g->addWidget(label(Bevel2, "Label13", "/", Qt::AlignCenter), 6, 2);
    g->addWidget(ebxServiceCode, 6, 3);
    g->addWidget(ebxWeight, 6, 4, 1, 2);

    chbLetter = new QCheckBox("Letter?", Bevel2);
    chbLetter->setObjectName("chbLetter");
    g->addWidget(chbLetter, 7, 4, 1, 2);
    // Toggling the box greys the weight field in and out at once, not only when rating.
    connect(chbLetter, &QCheckBox::toggled, this, &TMainRateForm::chbLetterClick);

    g->setRowMinimumHeight(8, 8);
    ebxCharge = result(Bevel2, "ebxCharge");
    ebxAddCharge = result(Bevel2, "ebxAddCharge");
    ebxExtAreaSurChg = result(Bevel2, "ebxExtAreaSurChg");
    ebxZone = result(Bevel2, "ebxZone");
    g->addWidget(label(Bevel2, "Label3", "Charge", right), 9, 0, 1, 2);
    g->addWidget(ebxCharge, 9, 2, 1, 2);
    g->addWidget(label(Bevel2, "Label4", "Add. Charge", right), 10, 0, 1, 2);
    g->addWidget(ebxAddCharge, 10, 2, 1, 2);
    g->addWidget(label(Bevel2, "Label10", "Zone"), 10, 4, 1, 2);
    g->addWidget(label(Bevel2, "Label5", "Ext Area SurCharge", right), 11, 0, 1, 2);
    g->addWidget(ebxExtAreaSurChg, 11, 2, 1, 2);
    g->addWidget(ebxZone, 11, 4, 1, 2);

    btnRateIt = new QPushButton("&Rate It", Bevel2);
    btnRateIt->setObjectName("btnRateIt");
    g->setRowMinimumHeight(12, 8);
    g->addWidget(btnRateIt, 13, 0, 1, 6, Qt::AlignHCenter);
    // Grid row 14 takes all spare height, so the form stays packed at the top when the tab is
    // taller than it needs to be.
    g->setRowStretch(14, 1);
    connect(btnRateIt, &QPushButton::clicked, this, &TMainRateForm::btnRateItClick);

    // Tab runs through the inputs in reading order and ends on the button. The result boxes are
    // left out, matching their click-only focus. Each setTabOrder call links one neighbouring
    // pair, so ten widgets take nine calls.
    QWidget* order[] = {ebxPostalFrom, ebxPostalTo, ebxCity, ebxCountryCode, cbxBillOpt,
                        ebxServiceLvl, ebxServiceCode, ebxWeight, chbLetter, btnRateIt};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    return page;
}

namespace {

std::string TrimmedText(const std::string& text) {
    // Only spaces and tabs are stripped, from both ends. Text made of nothing but those gives an
    // empty result, and "  12 " gives "12".
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empty, or a whole number as the engine takes it.
bool AllDigits(const std::string& text) {
    const std::string t = TrimmedText(text);
    // all_of is true over an empty range, so blank text counts as digits. A sign, a decimal point
    // or an inner space, as in "-1", "2.5" or "1 2", makes it false.
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Describes the destination for status messages by its first character. '%' is read as a US ZIP
// and '#' as an international code, both with the marker cut off, so "%30301" gives "the US ZIP
// 30301". Anything else is taken as a Canadian postal code.
std::string TesterDestination(const TesterPage& page) {
    if (page.postalTo.empty()) return "no destination";
    if (page.postalTo[0] == '%') return "the US ZIP " + page.postalTo.substr(1);
    if (page.postalTo[0] == '#')
        return (page.countryCode.empty() ? std::string("no country") : "country " + page.countryCode) +
               " (postal code " + page.postalTo.substr(1) + ")";
    return "the Canadian postal code " + page.postalTo;
}

// What the rating came to: a zone 0 and no charge is no free shipment but one the engine
// could not rate, and says so.
std::string TesterOutcome(const TesterPage& page, const std::string& resolved) {
    std::string text;
    if (page.postalTo.empty()) {
        text = "origin checked; no destination given, nothing rated";
    } else {
        // atoi and atof give 0 for text that does not start with a number, so a blank or
        // non-numeric zone and charge fall into the not-rated case below.
        const int zone = std::atoi(page.zone.c_str());
        const double charge = std::atof(page.charge.c_str());
        // Both conditions are needed for "not rated". A real zone with no charge, or a charge with
        // zone 0, still reads as rated.
        if (zone <= 0 && charge == 0.0) {
            text = "not rated: zone " + page.zone + ", no charge for service code " +
                   (page.serviceCode.empty() ? std::string("(none)") : page.serviceCode) + " level " +
                   (page.serviceLvl.empty() ? std::string("(none)") : page.serviceLvl) + " from " +
                   page.postalFrom + " to " + TesterDestination(page) +
                   ": the rating tables hold no rate for this service and lane";
        } else {
            text = "Rated: zone " + page.zone + ", charge " + page.charge;
        }
    }
    // A resolved service abbreviation, when there was one, leads the message, joined to it by ";
    // ".
    return resolved.empty() ? text : resolved + "; " + text;
}

}  // namespace

void TMainRateForm::chbLetterClick() {
    // A letter is rated without a typed weight, so checking the box disables both the weight field
    // and its label.
    const bool weighed = !chbLetter->isChecked();
    ebxWeight->setEnabled(weighed);
    LblWeight->setEnabled(weighed);
}

void TMainRateForm::btnRateItClick() {
    // The engine takes Windows-1252 text; what the rating changes comes back through
    // ShownAfterEdit, so a character the code page lacks stays as the user typed it.
    const QString postalFrom = ebxPostalFrom->text();
    const QString postalTo = ebxPostalTo->text();
    const QString billOpt = cbxBillOpt->currentText();
    const QString weight = ebxWeight->text();
    // The result boxes go into the page too, so the engine starts from what they show.
    // TesterOutcome later reads the zone and charge back from page after the rating.
    TesterPage page;
    page.postalFrom = ShownToCp1252(postalFrom);
    page.postalTo = ShownToCp1252(postalTo);
    page.city = ShownToCp1252(ebxCity->text());
    page.countryCode = ShownToCp1252(ebxCountryCode->text());
    page.billOpt = ShownToCp1252(billOpt);
    page.serviceLvl = ShownToCp1252(ebxServiceLvl->text());
    page.serviceCode = ShownToCp1252(ebxServiceCode->text());
    page.weight = ShownToCp1252(weight);
    page.letter = chbLetter->isChecked();
    page.charge = ShownToCp1252(ebxCharge->text());
    page.addCharge = ShownToCp1252(ebxAddCharge->text());
    page.extAreaSurChg = ShownToCp1252(ebxExtAreaSurChg->text());
    page.zone = ShownToCp1252(ebxZone->text());
    // typed keeps the page as sent, before the abbreviation lookup and the rating. It is the
    // before value given to ShownAfterEdit for each box the rating may rewrite.
    const TesterPage typed = page;

    // A service may be typed as its abbreviation ("GRV") in either service box: the core's
    // tables give its code and level for the destination.
    std::string resolved;
    // The code box is checked first: with code "grv" and level "1" the abbreviation is "grv". The
    // level box is used only when the code box is blank or all digits. When both are, abbr stays
    // empty and no lookup happens.
    std::string abbr = !AllDigits(page.serviceCode) ? TrimmedText(page.serviceCode)
                             : !AllDigits(page.serviceLvl) ? TrimmedText(page.serviceLvl)
                                                           : std::string();
    std::string unknownService;
    // Each character passes through unsigned char, since toupper on a negative char value is
    // undefined. "grv" becomes "GRV".
    for (char& c : abbr) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!abbr.empty()) {
        int level = 0;
        // level is filled in by the lookup. A returned code of 0 means no match, and page then
        // keeps the service text as typed.
        const int code = session_->FindServiceCode(abbr, page.postalTo, page.countryCode, level);
        if (code == 0) {
            // Rated as the engine takes it (no service), and said why it came to nothing.
            unknownService = "not rated: the services table holds no service \"" + abbr + "\" for " +
                             TesterDestination(page);
        } else {
            page.serviceCode = std::to_string(code);
            page.serviceLvl = std::to_string(level);
            resolved = abbr + " is service code " + page.serviceCode + ", level " + page.serviceLvl;
        }
    }

    std::string error;
    bool failed = false;
    // This is read before RateItClick runs, so it reflects the timer as it stood when rating
    // began.
    const bool busy = !timerEnabled();   // the rating says "System busy" and rates nothing
    // Any exception from the engine is caught, so the boxes below are still refreshed from
    // whatever the page holds. The error text is kept for showError.
    try {
        system_->RateItClick(page);
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    } catch (...) {
        failed = true;
        error = "Unknown error";
    }

    // What the rating changed before it ended, an error included, is what the user sees:
    // the two postal codes and the bill option in upper case, the weight, the results.
    // The other boxes are left exactly as typed.
    setIfChanged(ebxPostalFrom, ShownAfterEdit(postalFrom, typed.postalFrom, page.postalFrom));
    setIfChanged(ebxPostalTo, ShownAfterEdit(postalTo, typed.postalTo, page.postalTo));
    const QString bill = ShownAfterEdit(billOpt, typed.billOpt, page.billOpt);
    if (cbxBillOpt->currentText() != bill) cbxBillOpt->setEditText(bill);
    setIfChanged(ebxWeight, ShownAfterEdit(weight, typed.weight, page.weight));
    setIfChanged(ebxCharge, Cp1252ToShown(page.charge));
    setIfChanged(ebxAddCharge, Cp1252ToShown(page.addCharge));
    setIfChanged(ebxExtAreaSurChg, Cp1252ToShown(page.extAreaSurChg));
    setIfChanged(ebxZone, Cp1252ToShown(page.zone));
    // An error ends the handler here, after the boxes are updated, so no outcome line replaces the
    // error.
    if (failed) {
        showError(error);
        return;
    }
    if (busy) return;
    // An unknown abbreviation outranks the computed outcome, since the engine then had no service
    // to rate.
    statusLine_.notice = unknownService.empty() ? TesterOutcome(page, resolved) : unknownService;
    showStatusLine();
}
