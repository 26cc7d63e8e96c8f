// The "Results" page: the jobs delivered to the output folder with their figures, a chart of
// the selected job's operating ratios against the workbook's target, and its workbook opened
// in the desktop's spreadsheet program. The figures are the core's (results/); this only shows.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QUrl>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tables/FreshFile.h"
#include "util/TextUtil.h"
#include "window/MainRateForm.h"
#include "window/ShownText.h"
#include "results/ResultsChart.h"

// When this is empty, the workbook opens through QDesktopServices. When it is set, it is called
// with the file's URL instead, and its result is taken as whether the file opened.
std::function<bool(const QUrl&)> TMainRateForm::OpenUrlHook;
// When set, this replaces the save dialog in btnExportResultsClick. It gets the proposed path and
// returns the chosen one, with empty meaning cancel.
std::function<QString(const QString&)> TMainRateForm::SaveDialogHook;

namespace {

// These are the column numbers of grdResults. Their order must match kHeaders and kShortHeaders,
// and ColumnCount, 10, sizes the table and every loop over its columns.
enum Column { Job, Month, Model, Volume, Revenue, Expense, Profit, OpRatio, Delivered, Note, ColumnCount };
// The full names serve as the header tooltips and as the header row of the CSV export.
const char* const kHeaders[] = {"Job", "Month", "Model", "Volume", "Revenue", "Expense", "Profit",
                                "Op ratio", "Delivered", "Note"};
// On screen the narrow columns have short headers (the whole name is their tooltip), so
// that the figures up to the ratio fit the window's default size.
const char* const kShortHeaders[] = {"Job", "Mth", "M", "Vol", "Revenue", "Expense", "Profit",
                                     "Op ratio", "Delivered", "Note"};

// Where a cell's row comes from (an index into resultRows_), kept on the job's cell so that
// sorting the table keeps rows and figures together.
const int kRowRole = Qt::UserRole + 1;
// What a cell sorts by: its number, or its text.
const int kSortRole = Qt::UserRole + 2;

// Only the letters H, M and F have names; any other letter gives "?".
const char* modelName(char model) {
    switch (model) {
        case 'H': return "Historical";
        case 'M': return "Marginal";
        case 'F': return "Future";
    }
    return "?";
}

// Table item whose ordering drives column sorting. Two cells with a sort value compare as numbers,
// so 9 sorts before 10 although the text "9" is greater than "10". Two cells without one compare
// by text, case-sensitively.
class Cell : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant a = data(kSortRole), b = other.data(kSortRole);
        if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
        if (a.isValid() != b.isValid()) return b.isValid();   // empty cells first
        return text() < other.text();
    }
};

QTableWidgetItem* cell(const QString& text, bool number = false) {
    // Items get no ItemIsEditable flag, so no cell can be edited. The tooltip repeats the text, so
    // a cell cut short by a narrow column can still be read.
    auto* item = new Cell(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(text);
    return item;
}

QTableWidgetItem* numberCell(double value, int decimals) {
    // The cell shows the grouped text but sorts and exports by the raw value kept under kSortRole,
    // so a shown "1,234.50" sorts as 1234.5.
    QTableWidgetItem* item = cell(QString::fromStdString(GroupedFixed(value, decimals)), true);
    item->setData(kSortRole, value);
    return item;
}

// A figure an analyst should look at twice: a loss, a ratio above the target.
void markFlagged(QTableWidgetItem* item, const QString& why) {
    // The tooltip set by cell is replaced by the text followed by the reason, for example "-12.00:
    // a loss".
    item->setForeground(QColor(0xB0, 0x10, 0x10));
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    item->setToolTip(item->text() + ": " + why);
}

QString deliveredText(std::time_t t) {
    // A time of 0 shows as an empty cell. Other times are shown in local time, to the minute.
    return t ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)).toString("yyyy-MM-dd HH:mm") : QString();
}

// A field of the exported table, quoted when it holds a separator, a quote or a line break.
std::string csvField(const QString& text) {
    // toStdString gives UTF-8. A field holding a comma, a quote or a line break is wrapped in
    // quotes with each inner quote doubled, so a"b is written as "a""b".
    const std::string s = text.toStdString();
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string quoted = "\"";
    for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

QWidget* TMainRateForm::buildResultsPage() {
    // Builds the page once. It holds a hidden label for when the body is away, and the body
    // itself: the table and chart in a splitter, the note label and the button row.
    auto* page = new QWidget;
    page->setObjectName("tabResults");
    resultsPageLayout_ = new QVBoxLayout(page);
    resultsPageLayout_->setContentsMargins(4, 4, 4, 4);
    lblResultsAway = new QLabel("The results are shown in a window of their own.", page);
    lblResultsAway->setObjectName("lblResultsAway");
    lblResultsAway->setWordWrap(true);
    lblResultsAway->hide();
    resultsPageLayout_->addWidget(lblResultsAway);

    // Everything of the page lies on one body, which moves into a window of its own and back.
    resultsBody_ = new QWidget(page);
    resultsBody_->setObjectName("resultsBody");
    auto* column = new QVBoxLayout(resultsBody_);
    column->setContentsMargins(0, 0, 0, 0);
    resultsPageLayout_->addWidget(resultsBody_, 1);

    grdResults = new QTableWidget(0, ColumnCount, resultsBody_);
    grdResults->setObjectName("grdResults");
    for (int c = 0; c < ColumnCount; ++c) {
        auto* header = new QTableWidgetItem(kShortHeaders[c]);
        header->setToolTip(QString(kHeaders[c]) + " (click to sort)");
        grdResults->setHorizontalHeaderItem(c, header);
    }
    // Row heights follow the font height plus 6 pixels.
    grdResults->verticalHeader()->setVisible(false);
    grdResults->verticalHeader()->setDefaultSectionSize(grdResults->fontMetrics().height() + 6);
    grdResults->horizontalHeader()->setStretchLastSection(true);
    grdResults->horizontalHeader()->setSortIndicatorShown(true);
    // One whole row at a time can be selected, and no cell can be edited by keyboard or mouse.
    grdResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdResults->setSelectionMode(QAbstractItemView::SingleSelection);
    grdResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdResults->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    grdResults->setWordWrap(false);
    grdResults->setMinimumHeight(60);
    // Small enough that the figures fit the window's default size beside the job's name.
    QFont tableFont = grdResults->font();
    tableFont.setPointSizeF(tableFont.pointSizeF() * 0.9);
    grdResults->setFont(tableFont);
    // A change of selected row redraws the chart and updates the workbook button. ResultsRefresh
    // blocks this signal while it rebuilds and calls grdResultsSelect itself.
    connect(grdResults, &QTableWidget::itemSelectionChanged, this, &TMainRateForm::grdResultsSelect);

    auto* chart = new QChart;
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chtResults = new QChartView(chart, resultsBody_);
    chtResults->setObjectName("chtResults");
    chtResults->setRenderHint(QPainter::Antialiasing);
    chtResults->setMinimumHeight(150);

    auto* splitter = new QSplitter(Qt::Vertical, resultsBody_);
    splitter->addWidget(grdResults);
    splitter->addWidget(chtResults);
    // The chart gets twice the table's share of any extra height.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    resultsSplitter_ = splitter;
    column->addWidget(splitter, 1);

    lblResultsNote = new QLabel(resultsBody_);
    lblResultsNote->setObjectName("lblResultsNote");
    lblResultsNote->setWordWrap(true);
    column->addWidget(lblResultsNote);

    auto* buttons = new QHBoxLayout;
    btnRefreshResults = new QPushButton("Re&fresh", resultsBody_);
    btnRefreshResults->setObjectName("btnRefreshResults");
    connect(btnRefreshResults, &QPushButton::clicked, this, &TMainRateForm::ResultsRefresh);
    btnExportResults = new QPushButton("E&xport CSV...", resultsBody_);
    btnExportResults->setObjectName("btnExportResults");
    connect(btnExportResults, &QPushButton::clicked, this, &TMainRateForm::btnExportResultsClick);
    btnResultsWindow = new QPushButton("&Window", resultsBody_);
    btnResultsWindow->setObjectName("btnResultsWindow");
    btnResultsWindow->setToolTip("Show the results in a window of their own");
    connect(btnResultsWindow, &QPushButton::clicked, this, &TMainRateForm::btnResultsWindowClick);
    btnOpenWorkbook = new QPushButton("&Open Workbook", resultsBody_);
    btnOpenWorkbook->setObjectName("btnOpenWorkbook");
    // The button stays disabled until grdResultsSelect finds a model's row selected.
    btnOpenWorkbook->setEnabled(false);
    connect(btnOpenWorkbook, &QPushButton::clicked, this, &TMainRateForm::btnOpenWorkbookClick);
    buttons->addWidget(btnRefreshResults);
    buttons->addWidget(btnExportResults);
    buttons->addWidget(btnResultsWindow);
    buttons->addStretch(1);
    buttons->addWidget(btnOpenWorkbook);
    column->addLayout(buttons);
    return page;
}

int TMainRateForm::resultRowAt(int tableRow) const {
    // Sorting moves rows, so the table row is mapped through the kRowRole value on its Job cell.
    // The result is -1 for a negative row, a row without a Job cell, or an index outside
    // resultRows_.
    const QTableWidgetItem* item = tableRow >= 0 ? grdResults->item(tableRow, Job) : nullptr;
    if (!item) return -1;
    const int row = item->data(kRowRole).toInt();
    return row >= 0 && row < static_cast<int>(resultRows_.size()) ? row : -1;
}

std::optional<double> TMainRateForm::targetOf(const results::DeliveredJob& job) {
    const std::string key = job.name + "@" + std::to_string(job.delivered) + "." + std::to_string(job.deliveredNanos);
    auto known = targets_.find(key);
    if (known != targets_.end()) return known->second;
    const std::optional<double> target = session_->ChartOf(job).target;
    // A missing target is cached too, so a job without one is not asked for again on each refresh.
    targets_[key] = target;
    return target;
}

void TMainRateForm::ResultsRefresh() {
    // There is nothing to fill before buildResultsPage has made the table.
    if (!grdResults) return;
    // The row chosen before stays chosen when it is still there.
    std::string chosenJob;
    char chosenModel = 0;
    // The old selection is remembered by job name and model letter, because row indexes change
    // with the new listing. A job-only row leaves chosenModel at 0.
    if (const int current = resultRowAt(grdResults->currentRow()); current >= 0) {
        const auto& [job, model] = resultRows_[static_cast<size_t>(current)];
        chosenJob = deliveredJobs_[job].name;
        if (model >= 0) chosenModel = deliveredJobs_[job].models[static_cast<size_t>(model)].model;
    }

    std::string unlisted;
    // With no output folder set, the listing is empty and unlisted stays empty, so the note below
    // falls back to the no-job text.
    deliveredJobs_ = system_->OutputDir.empty() ? std::vector<results::DeliveredJob>()
                                                : session_->DeliveredJobs(&unlisted);
    resultRows_.clear();
    // Each model gets one table row, and a job with no models gets a single row with model -1. A
    // job with H and F models gives (j,0) and (j,1).
    for (size_t j = 0; j < deliveredJobs_.size(); ++j) {
        const int models = static_cast<int>(deliveredJobs_[j].models.size());
        if (models == 0) resultRows_.push_back({j, -1});
        for (int m = 0; m < models; ++m) resultRows_.push_back({j, m});
    }

    // The blocker silences selection signals until the function returns, so rebuilding does not
    // redraw the chart for each passing selection.
    const QSignalBlocker quiet(grdResults);
    // Filled unsorted, in the listing's order; the column the user sorted by is applied after.
    const int sortColumn = grdResults->horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder sortOrder = grdResults->horizontalHeader()->sortIndicatorOrder();
    const bool sorted = grdResults->isSortingEnabled();
    // With sorting on, QTableWidget re-sorts as items are set and moves rows while they are being
    // filled. Sorting is therefore turned off here, and the remembered column and order are
    // applied once afterwards.
    grdResults->setSortingEnabled(false);
    grdResults->clearContents();
    grdResults->setRowCount(static_cast<int>(resultRows_.size()));
    int select = -1;
    for (int row = 0; row < static_cast<int>(resultRows_.size()); ++row) {
        const auto& [j, m] = resultRows_[static_cast<size_t>(row)];
        const results::DeliveredJob& job = deliveredJobs_[j];
        QTableWidgetItem* name = cell(PathToShown(job.name));
        // The index into resultRows_ rides on the Job cell, where resultRowAt reads it back after
        // sorting.
        name->setData(kRowRole, row);
        grdResults->setItem(row, Job, name);
        grdResults->setItem(row, Month, cell(Cp1252ToShown(job.month)));
        QTableWidgetItem* delivered = cell(deliveredText(job.delivered));
        // The sort value is the seconds plus the nanoseconds as a fraction, so two deliveries in
        // the same second still sort in order.
        delivered->setData(kSortRole, static_cast<double>(job.delivered) + job.deliveredNanos * 1e-9);
        grdResults->setItem(row, Delivered, delivered);
        // A job-only row shows just its name, month, delivery time and the job's note.
        if (m < 0) {
            grdResults->setItem(row, Note, cell(MessageToShown(job.note)));
            if (job.name == chosenJob) select = row;
            continue;
        }
        const results::ModelFigures& f = job.models[static_cast<size_t>(m)];
        grdResults->setItem(row, Model, cell(QString(QChar(f.model))));
        std::string note = f.note;
        auto addNote = [&note](const std::string& more) {
            if (!more.empty()) note += (note.empty() ? "" : "; ") + more;
        };
        if (f.readable) {
            QTableWidgetItem* volume = cell(QString::fromStdString(GroupedFixed(static_cast<double>(f.volume), 0)), true);
            volume->setData(kSortRole, static_cast<double>(f.volume));
            grdResults->setItem(row, Volume, volume);
            grdResults->setItem(row, Revenue, numberCell(f.revenue, 2));
            grdResults->setItem(row, Expense, numberCell(f.expense, 2));
            QTableWidgetItem* profit = numberCell(f.profit, 2);
            if (f.profit < 0) markFlagged(profit, "a loss");
            grdResults->setItem(row, Profit, profit);
            // With zero revenue no ratio cell is made, so the column stays empty for that row.
            if (f.revenue != 0) {
                QTableWidgetItem* ratio = numberCell(f.opRatio, 3);
                // A ratio is flagged only when the workbook has a target and the ratio exceeds it;
                // a ratio equal to the target is not flagged.
                if (const std::optional<double> target = targetOf(job); target && f.opRatio > *target)
                    markFlagged(ratio, "above the target " + QString::fromStdString(GroupedFixed(*target, 3)));
                grdResults->setItem(row, OpRatio, ratio);
            } else {
                addNote("not rated: no revenue");   // no ratio rather than the best-looking one
            }
        }
        if (!job.rawExport) addNote("no raw export");
        // The job's own notes beside the model's; those the job took from its models ("F: ...")
        // are on their models' rows already.
        for (size_t from = 0; from < job.note.size();) {
            size_t end = job.note.find("; ", from);
            if (end == std::string::npos) end = job.note.size();
            const std::string part = job.note.substr(from, end - from);
            const bool ofAModel = part.size() > 3 && part[1] == ':' && part[2] == ' ' &&
                                  std::string("HMF").find(part[0]) != std::string::npos;
            if (!ofAModel) addNote(part);
            from = end + 2;
        }
        grdResults->setItem(row, Note, cell(MessageToShown(note)));
        // The first row of the remembered job is taken, then replaced by the row whose model
        // letter matches.
        if (job.name == chosenJob && (select < 0 || f.model == chosenModel)) select = row;
    }
    grdResults->resizeColumnsToContents();
    // A long job name or note is cut (its tooltip has it whole) rather than pushing the figures
    // out of sight.
    const int widest = std::max(grdResults->fontMetrics().horizontalAdvance("MMMMMMMMMMMM"), 60);
    for (int c : {static_cast<int>(Job), static_cast<int>(Note)})
        grdResults->setColumnWidth(c, std::min(grdResults->columnWidth(c), widest));
    // The chosen item is taken before sorting, because sorting moves it to another row;
    // chosen->row() below gives the row where it ended up.
    QTableWidgetItem* chosen = select >= 0 ? grdResults->item(select, Job) : nullptr;
    grdResults->setSortingEnabled(true);
    if (sorted) grdResults->sortItems(sortColumn, sortOrder);
    else grdResults->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // If the remembered job is gone, the first row is selected instead.
    if (!chosen && grdResults->rowCount() > 0) chosen = grdResults->item(0, Job);
    if (chosen) {
        grdResults->setCurrentItem(chosen);
        grdResults->selectRow(chosen->row());
    } else {
        // With no rows, the current cell is cleared, so grdResultsSelect below clears the chart
        // and disables the workbook button.
        grdResults->setCurrentCell(-1, 0);
    }
    if (!unlisted.empty()) {
        // The reason for unlisted entries gets a capital first letter and a full stop.
        unlisted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(unlisted[0])));
        lblResultsNote->setText(MessageToShown(unlisted + "."));
    } else {
        lblResultsNote->setText(resultRows_.empty()
                                    ? "No job delivered to " + PathToShown(system_->OutputDir) + " yet."
                                    : QString());
    }
    // This is called directly because the blocker kept itemSelectionChanged from firing.
    grdResultsSelect();
}

void TMainRateForm::grdResultsSelect() {
    const int row = resultRowAt(grdResults->currentRow());
    const bool chosen = row >= 0;
    // The pointer points into deliveredJobs_ and stays valid only until the next refresh replaces
    // that vector.
    const results::DeliveredJob* job = chosen ? &deliveredJobs_[resultRows_[static_cast<size_t>(row)].first] : nullptr;
    const int model = chosen ? resultRows_[static_cast<size_t>(row)].second : -1;
    // Enabled for any model's row: a click on one without a workbook says why nothing opens.
    btnOpenWorkbook->setEnabled(job && model >= 0);
    drawResultsChart(job);
}

void TMainRateForm::drawResultsChart(const results::DeliveredJob* job) {
    QChart* chart = chtResults->chart();
    // The previous chart is taken down first. removeAllSeries deletes the series, while each
    // removed axis comes back to the caller and is deleted here.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    if (!job) {
        chart->setTitle(QString());
        return;
    }
    const results::JobChart drawn =
        session_->ChartOf(*job);
    chart->setTitle("Operating ratio of " + PathToShown(job->name) + " by lane (destination) and product");
    // The chart's note replaces the refresh note. With no chart note and rows listed, the label is
    // cleared; with no rows, the no-job text is left in place.
    if (!drawn.note.empty())
        lblResultsNote->setText(MessageToShown(drawn.note));
    else if (!resultRows_.empty())
        lblResultsNote->clear();
    // Without categories the chart keeps only its title.
    if (drawn.categories.empty()) return;

    auto* bars = new QBarSeries;
    bars->setObjectName("serOpRatio");
    double top = 0;
    for (const results::ChartSeries& s : drawn.series) {
        auto* set = new QBarSet(QString(QChar(s.model)) + " " + modelName(s.model));
        set->setLabelColor(QColor(0x20, 0x20, 0x20));   // above the bar, on the chart's white
        // The categories are copied into the lambda, so the tooltip still has them after drawn
        // goes out of scope. Leaving a bar, or an index outside the range, hides the tooltip.
        connect(set, &QBarSet::hovered, chtResults, [set, categories = drawn.categories](bool on, int i) {
            if (!on || i < 0 || i >= static_cast<int>(categories.size())) return QToolTip::hideText();
            QToolTip::showText(QCursor::pos(), set->label() + ", " + QString::fromStdString(categories[static_cast<size_t>(i)]) +
                                                   ": " + QString::number(set->at(i), 'f', 3));
        });
        for (double r : s.ratios) {
            *set << r;
            top = std::max(top, r);
        }
        bars->append(set);
    }
    // Each bar carries its ratio, so the chart reads without hovering.
    bars->setLabelsVisible(true);
    bars->setLabelsFormat("@value");
    bars->setLabelsPrecision(3);
    bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    // Labels turn upright when there are more than nine bars. 4 lanes of 3 models make 12 bars, so
    // their labels are turned -90 degrees.
    bars->setLabelsAngle(drawn.categories.size() * drawn.series.size() > 9 ? -90 : 0);
    // All bar sets share one label font, at 80% of the first set's size.
    QFont labelFont = bars->barSets().isEmpty() ? QFont() : bars->barSets()[0]->labelFont();
    labelFont.setPointSizeF(labelFont.pointSizeF() * 0.8);
    for (QBarSet* set : bars->barSets()) set->setLabelFont(labelFont);
    chart->addSeries(bars);
    auto* categories = new QBarCategoryAxis;
    for (const std::string& c : drawn.categories) categories->append(QString::fromStdString(c));
    chart->addAxis(categories, Qt::AlignBottom);
    bars->attachAxis(categories);
    auto* ratios = new QValueAxis;
    ratios->setLabelFormat("%.2f");
    ratios->setTickCount(chtResults->height() < 260 ? 3 : 5);   // no elided labels on a small chart
    QFont small = ratios->labelsFont();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    ratios->setLabelsFont(small);
    categories->setLabelsFont(small);
    chart->addAxis(ratios, Qt::AlignLeft);
    bars->attachAxis(ratios);

    // The target is drawn as a dashed line across the whole category axis. With three categories
    // the bars sit at x = 0, 1 and 2, so the line runs from -0.5 to 2.5, edge to edge.
    if (drawn.target) {
        top = std::max(top, *drawn.target);
        auto* target = new QLineSeries;
        target->setObjectName("serTarget");
        target->setName("Target " + QString::fromStdString(FormatFixed(*drawn.target, 2)));
        const double n = static_cast<double>(drawn.categories.size());
        target->append(-0.5, *drawn.target);
        target->append(n - 0.5, *drawn.target);
        target->setPen(QPen(QColor(0xC0, 0x30, 0x20), 2, Qt::DashLine));
        chart->addSeries(target);
        target->attachAxis(categories);
        target->attachAxis(ratios);
    }
    // The axis is scaled from the taller of the highest bar and the target. A top of 0.96 gives
    // 1.2 before applyNiceNumbers rounds the range; with nothing above zero, the axis spans 0 to
    // 1.
    ratios->setRange(0, top > 0 ? top * 1.25 : 1.0);   // room for the labels above the bars
    ratios->applyNiceNumbers();
}

void TMainRateForm::btnOpenWorkbookClick() {
    const int row = resultRowAt(grdResults->currentRow());
    // Only a model's row can open a workbook; a job-only row returns without a message.
    if (row < 0) return;
    const auto& [j, m] = resultRows_[static_cast<size_t>(row)];
    if (m < 0) return;
    const results::DeliveredJob& job = deliveredJobs_[j];
    const results::ModelFigures& f = job.models[static_cast<size_t>(m)];
    std::string why;
    // Each of three failures puts a reason on the status line: no path, a file that is gone, or no
    // program to open it. A successful open leaves the status line as it was.
    if (f.workbookPath.empty()) {
        why = "no workbook was delivered for " + job.name + " " + modelName(f.model);
    } else if (!QFileInfo::exists(PathToShown(f.workbookPath))) {
        why = f.workbookPath + " is no longer there (Refresh lists what the output folder holds)";
    } else {
        const QUrl url = QUrl::fromLocalFile(PathToShown(f.workbookPath));
        const bool opened = OpenUrlHook ? OpenUrlHook(url) : QDesktopServices::openUrl(url);
        if (!opened)
            why = "the desktop has no program that opens " + f.workbookPath +
                  " (set a spreadsheet program for .xls files, e.g. with xdg-mime)";
    }
    if (why.empty()) return;
    statusLine_.notice = "Workbook not opened: " + why;
    showStatusLine();
}

void TMainRateForm::btnExportResultsClick() {
    guarded([this] {
        // The proposed file name is Results.csv appended to the output folder's path.
        const QString start = PathToShown(system_->OutputDir) + "Results.csv";
        QString chosen;
        if (SaveDialogHook) {
            chosen = SaveDialogHook(start);
        } else {
            runOwnModal([&] {
                chosen = QFileDialog::getSaveFileName(this, "Export the results", start, "CSV files (*.csv);;All files (*)");
            });
        }
        // An empty path means the choice was cancelled, and nothing is written.
        if (chosen.isEmpty()) return;
        // The table as it is shown and sorted; figures without thousands separators, so that
        // a spreadsheet reads them as numbers.
        std::string csv;
        // The header row uses the full column names, and every line ends in CR LF.
        for (int c = 0; c < ColumnCount; ++c) csv += (c ? "," : "") + std::string(kHeaders[c]);
        csv += "\r\n";
        // Rows are written in their current table order, so the export follows the user's sort.
        for (int r = 0; r < grdResults->rowCount(); ++r) {
            for (int c = 0; c < ColumnCount; ++c) {
                const QTableWidgetItem* item = grdResults->item(r, c);
                QString text = item ? item->text() : QString();
                // A cell with a sort value is written from that value: 3 decimals for the ratio, 0
                // for volume and 2 otherwise, so a shown "1,234.50" is written as 1234.50.
                // Delivered keeps its date text, since its sort value is seconds.
                if (item && c != Delivered && item->data(kSortRole).isValid())
                    text = QString::fromStdString(FormatFixed(item->data(kSortRole).toDouble(), c == OpRatio ? 3 : c == Volume ? 0 : 2));
                csv += (c ? "," : "") + csvField(text);
            }
            csv += "\r\n";
        }
        const std::string path = ShownToPath(chosen);
        // On failure the status line names the path and the system error text. On success it gives
        // the number of data rows written.
        if (!tables::WriteNewFile(path, csv.data(), csv.size(), 0644)) {
            statusLine_.notice = "Results NOT exported: " + path + ": " + std::strerror(errno);
        } else {
            statusLine_.notice = "Results exported to " + path + " (" + std::to_string(grdResults->rowCount()) + " rows)";
        }
        showStatusLine();
    });
}

// The page's body in a window of its own, as large as it was last; closing that window puts
// the body back on the page.
class ResultsWindow : public QWidget {
public:
    ResultsWindow(QWidget* body, QString settingsPath, std::function<void()> closed)
        : QWidget(nullptr, Qt::Window), settingsPath_(std::move(settingsPath)), closed_(std::move(closed)) {
        setObjectName("ResultsWindow");
        setWindowTitle("Tessaly Bid System - Results");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(body);
        QSettings settings(settingsPath_, QSettings::IniFormat);
        resize(settings.value("Results/size", QSize(900, 600)).toSize());
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The size is written and synced before closed_ runs, so the next window opens at this
        // size even if the program ends soon after.
        QSettings settings(settingsPath_, QSettings::IniFormat);
        settings.setValue("Results/size", size());
        settings.sync();
        event->accept();
        closed_();
    }

private:
    QString settingsPath_;
    std::function<void()> closed_;
};

QString TMainRateForm::windowSettingsPath() const {
    // The window settings file sits in the executable's folder.
    return PathToShown(system_->ExeDir()) + "/TSBidsWindow.ini";
}

void TMainRateForm::btnResultsWindowClick() {
    // Only one results window exists at a time; a second click brings it to the front.
    if (resultsWindow_) {
        resultsWindow_->raise();
        resultsWindow_->activateWindow();
        return;
    }
    btnResultsWindow->hide();
    lblResultsAway->show();
    // The callback runs from the window's close event. It puts the body back on the page with
    // stretch 1 and shows it, since moving it between parents hides it. It uses deleteLater
    // because the window is still inside its own event handler.
    resultsWindow_ = new ResultsWindow(resultsBody_, windowSettingsPath(), [this] {
        resultsPageLayout_->addWidget(resultsBody_, 1);
        resultsBody_->show();
        lblResultsAway->hide();
        btnResultsWindow->show();
        resultsWindow_->deleteLater();
        resultsWindow_ = nullptr;
    });
    resultsWindow_->show();
    // The chart gets the larger part of a window of its own; the table shows its rows.
    const int height = resultsSplitter_->height();
    // Two fifths of the splitter go to the table and the rest to the chart: a height of 500 gives
    // 200 and 300.
    resultsSplitter_->setSizes({height * 2 / 5, height - height * 2 / 5});
}
