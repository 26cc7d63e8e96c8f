// The "Results" page: the jobs delivered to the output folder with their figures, a chart of
// the selected job's operating ratios against the workbook's target, and its workbook opened
// in the desktop's spreadsheet program. The figures are the core's (results/); this only shows.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QUrl>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "util/TextUtil.h"
#include "window/MainRateForm.h"
#include "window/ShownText.h"
#include "results/ResultsChart.h"

std::function<bool(const QUrl&)> TMainRateForm::OpenUrlHook;

namespace {

enum Column { Job, Month, Model, Volume, Revenue, Expense, Profit, OpRatio, Note, ColumnCount };

const char* modelName(char model) {
    switch (model) {
        case 'H': return "Historical";
        case 'M': return "Marginal";
        case 'F': return "Future";
    }
    return "?";
}

QTableWidgetItem* cell(const QString& text, bool number = false) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QString money(double v) { return QString::fromStdString(FormatFixed(v, 2)); }

}  // namespace

QWidget* TMainRateForm::buildResultsPage() {
    auto* page = new QWidget;
    page->setObjectName("tabResults");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);

    grdResults = new QTableWidget(0, ColumnCount, page);
    grdResults->setObjectName("grdResults");
    grdResults->setHorizontalHeaderLabels(
        {"Job", "Month", "Model", "Volume", "Revenue", "Expense", "Profit", "Op ratio", "Note"});
    grdResults->verticalHeader()->setVisible(false);
    grdResults->verticalHeader()->setDefaultSectionSize(grdResults->fontMetrics().height() + 6);
    grdResults->horizontalHeader()->setStretchLastSection(true);
    grdResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdResults->setSelectionMode(QAbstractItemView::SingleSelection);
    grdResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdResults->setMinimumHeight(60);
    connect(grdResults, &QTableWidget::itemSelectionChanged, this, &TMainRateForm::grdResultsSelect);

    auto* chart = new QChart;
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chtResults = new QChartView(chart, page);
    chtResults->setObjectName("chtResults");
    chtResults->setRenderHint(QPainter::Antialiasing);
    chtResults->setMinimumHeight(150);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(grdResults);
    splitter->addWidget(chtResults);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    column->addWidget(splitter, 1);

    lblResultsNote = new QLabel(page);
    lblResultsNote->setObjectName("lblResultsNote");
    lblResultsNote->setWordWrap(true);
    column->addWidget(lblResultsNote);

    auto* buttons = new QHBoxLayout;
    btnRefreshResults = new QPushButton("Re&fresh", page);
    btnRefreshResults->setObjectName("btnRefreshResults");
    connect(btnRefreshResults, &QPushButton::clicked, this, &TMainRateForm::ResultsRefresh);
    btnOpenWorkbook = new QPushButton("&Open Workbook", page);
    btnOpenWorkbook->setObjectName("btnOpenWorkbook");
    btnOpenWorkbook->setEnabled(false);
    connect(btnOpenWorkbook, &QPushButton::clicked, this, &TMainRateForm::btnOpenWorkbookClick);
    buttons->addWidget(btnRefreshResults);
    buttons->addStretch(1);
    buttons->addWidget(btnOpenWorkbook);
    column->addLayout(buttons);
    return page;
}

void TMainRateForm::ResultsRefresh() {
    if (!grdResults) return;
    // The row chosen before stays chosen when it is still there.
    std::string chosenJob;
    char chosenModel = 0;
    const int current = grdResults->currentRow();
    if (current >= 0 && current < static_cast<int>(resultRows_.size())) {
        const auto& [job, model] = resultRows_[static_cast<size_t>(current)];
        chosenJob = deliveredJobs_[job].name;
        if (model >= 0) chosenModel = deliveredJobs_[job].models[static_cast<size_t>(model)].model;
    }

    std::string unlisted;
    deliveredJobs_ = system_->OutputDir.empty() ? std::vector<results::DeliveredJob>()
                                                : session_->DeliveredJobs(&unlisted);
    resultRows_.clear();
    for (size_t j = 0; j < deliveredJobs_.size(); ++j) {
        const int models = static_cast<int>(deliveredJobs_[j].models.size());
        if (models == 0) resultRows_.push_back({j, -1});
        for (int m = 0; m < models; ++m) resultRows_.push_back({j, m});
    }

    const QSignalBlocker quiet(grdResults);
    grdResults->clearContents();
    grdResults->setRowCount(static_cast<int>(resultRows_.size()));
    int select = -1;
    for (int row = 0; row < static_cast<int>(resultRows_.size()); ++row) {
        const auto& [j, m] = resultRows_[static_cast<size_t>(row)];
        const results::DeliveredJob& job = deliveredJobs_[j];
        grdResults->setItem(row, Job, cell(PathToShown(job.name)));
        grdResults->setItem(row, Month, cell(Cp1252ToShown(job.month)));
        if (m < 0) {
            grdResults->setItem(row, Note, cell(MessageToShown(job.note)));
            if (job.name == chosenJob) select = row;
            continue;
        }
        const results::ModelFigures& f = job.models[static_cast<size_t>(m)];
        grdResults->setItem(row, Model, cell(QString(QChar(f.model))));
        if (f.readable) {
            grdResults->setItem(row, Volume, cell(QString::number(f.volume), true));
            grdResults->setItem(row, Revenue, cell(money(f.revenue), true));
            grdResults->setItem(row, Expense, cell(money(f.expense), true));
            grdResults->setItem(row, Profit, cell(money(f.profit), true));
            grdResults->setItem(row, OpRatio, cell(QString::fromStdString(FormatFixed(f.opRatio, 3)), true));
        }
        std::string note = f.note;
        if (!job.rawExport) note += std::string(note.empty() ? "" : "; ") + "no raw export";
        grdResults->setItem(row, Note, cell(MessageToShown(note)));
        if (job.name == chosenJob && (select < 0 || f.model == chosenModel)) select = row;
    }
    grdResults->resizeColumnsToContents();
    if (select < 0 && !resultRows_.empty()) select = 0;
    grdResults->setCurrentCell(select, 0);
    if (select >= 0) grdResults->selectRow(select);
    if (!unlisted.empty()) {
        unlisted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(unlisted[0])));
        lblResultsNote->setText(MessageToShown(unlisted + "."));
    } else {
        lblResultsNote->setText(resultRows_.empty()
                                    ? "No job delivered to " + PathToShown(system_->OutputDir) + " yet."
                                    : QString());
    }
    grdResultsSelect();
}

void TMainRateForm::grdResultsSelect() {
    const int row = grdResults->currentRow();
    const bool chosen = row >= 0 && row < static_cast<int>(resultRows_.size());
    const results::DeliveredJob* job = chosen ? &deliveredJobs_[resultRows_[static_cast<size_t>(row)].first] : nullptr;
    const int model = chosen ? resultRows_[static_cast<size_t>(row)].second : -1;
    btnOpenWorkbook->setEnabled(job && model >= 0 && !job->models[static_cast<size_t>(model)].workbookPath.empty());
    drawResultsChart(job);
}

void TMainRateForm::drawResultsChart(const results::DeliveredJob* job) {
    QChart* chart = chtResults->chart();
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
    if (!drawn.note.empty())
        lblResultsNote->setText(MessageToShown(drawn.note));
    else if (!resultRows_.empty())
        lblResultsNote->clear();
    if (drawn.categories.empty()) return;

    auto* bars = new QBarSeries;
    bars->setObjectName("serOpRatio");
    double top = 0;
    for (const results::ChartSeries& s : drawn.series) {
        auto* set = new QBarSet(QString(QChar(s.model)) + " " + modelName(s.model));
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
    chart->addSeries(bars);
    auto* categories = new QBarCategoryAxis;
    for (const std::string& c : drawn.categories) categories->append(QString::fromStdString(c));
    chart->addAxis(categories, Qt::AlignBottom);
    bars->attachAxis(categories);
    auto* ratios = new QValueAxis;
    ratios->setLabelFormat("%.2f");
    ratios->setTickCount(5);
    QFont small = ratios->labelsFont();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    ratios->setLabelsFont(small);
    categories->setLabelsFont(small);
    chart->addAxis(ratios, Qt::AlignLeft);
    bars->attachAxis(ratios);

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
    ratios->setRange(0, top > 0 ? top * 1.15 : 1.0);
    ratios->applyNiceNumbers();
}

void TMainRateForm::btnOpenWorkbookClick() {
    const int row = grdResults->currentRow();
    if (row < 0 || row >= static_cast<int>(resultRows_.size())) return;
    const auto& [j, m] = resultRows_[static_cast<size_t>(row)];
    if (m < 0) return;
    const std::string& path = deliveredJobs_[j].models[static_cast<size_t>(m)].workbookPath;
    if (path.empty()) return;
    const QUrl url = QUrl::fromLocalFile(PathToShown(path));
    const bool opened = OpenUrlHook ? OpenUrlHook(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        statusLine_.notice = "No spreadsheet program opened " + path;
        showStatusLine();
    }
}
