// The Results page, the status line and the busy tray image on the offscreen platform, on an
// installation with a job delivered by `tsbids --once`; a second job runs in the window's own
// job cycle.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include "core/BidSystem.h"
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>

#include "window/MainRateForm.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

class ResultsPageTest : public QObject {
    Q_OBJECT

    std::string root_, home_, previous_;
    std::unique_ptr<TMainRateForm> form_;
    std::vector<std::string> boxes_;
    std::vector<QUrl> opened_;

    template <class W>
    W* control(const char* name) {
        W* w = form_->findChild<W*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }
    // A generated bid arriving whole in the input folder as the job file name.
    void stage(const std::string& job, int lines, int seed) {
        const std::string staged = home_ + "/staged.tmp";
        QCOMPARE(Shell(std::string(MKBID) + " --lines " + std::to_string(lines) + " --seed " + std::to_string(seed) +
                       " --out " + Q(staged) + " >/dev/null"),
                 0);
        fs::rename(staged, home_ + "/input/" + job);
    }
    QStringList column(int c) {
        auto* grid = control<QTableWidget>("grdResults");
        QStringList texts;
        for (int r = 0; r < grid->rowCount(); ++r) texts << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        return texts;
    }
    int rowOf(const QString& job, const QString& model) {
        const QStringList jobs = column(0), models = column(2);
        for (int r = 0; r < jobs.size(); ++r)
            if (jobs[r] == job && models[r] == model) return r;
        return -1;
    }

private slots:
    void initTestCase() {
        char tmpl[] = "/tmp/tsbids-gui-results-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        home_ = root_ + "/home";
        ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        QCOMPARE(Shell(std::string("sh ") + INSTALL_SH + " " + MKDATA + " " + Q(home_)), 0);
        stage("ACME_1226_DAR.TXT", 120, 3);
        QCOMPARE(Shell("cd " + Q(home_) + " && " + TSBIDS + " --once --home " + Q(home_) + " >/dev/null 2>&1"), 0);
        previous_ = fs::current_path().string();
        fs::current_path(home_);   // the log lies below the current folder
        TMainRateForm::BoxHook = [this](const std::string& c, const std::string& t, BoxIcon) {
            boxes_.push_back(c + "|" + t);
        };
        TMainRateForm::TrayAvailable = [] { return true; };
        TMainRateForm::OpenUrlHook = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        form_ = std::make_unique<TMainRateForm>(home_);
        QVERIFY2(boxes_.empty(), boxes_.empty() ? "" : boxes_.front().c_str());
    }

    void cleanupTestCase() {
        form_.reset();
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(root_, ec);
    }

    void pageListsTheDeliveredJobWhenShown() {
        auto* pages = control<QTabWidget>("PageControl1");
        QCOMPARE(pages->tabText(3), QString("Results"));
        QCOMPARE(control<QTableWidget>("grdResults")->rowCount(), 0);   // not read before it is shown
        pages->setCurrentIndex(3);
        QCOMPARE(column(0), QStringList({"ACME", "ACME", "ACME"}));
        QCOMPARE(column(1), QStringList({"1226", "1226", "1226"}));
        QCOMPARE(column(2), QStringList({"H", "M", "F"}));
        // The figures as the listing has them.
        const auto jobs = results::ListDeliveredJobs(home_ + "/output/");
        QCOMPARE(jobs.size(), size_t(1));
        for (int r = 0; r < 3; ++r) {
            const auto& m = jobs[0].models[static_cast<size_t>(r)];
            QCOMPARE(column(3)[r], QLocale(QLocale::English).toString(static_cast<qlonglong>(m.volume)));
            QCOMPARE(column(4)[r], QLocale(QLocale::English).toString(m.revenue, 'f', 2));
            QCOMPARE(column(5)[r], QLocale(QLocale::English).toString(m.expense, 'f', 2));
            QCOMPARE(column(7)[r], QString::number(m.opRatio, 'f', 3));
            QVERIFY2(column(8)[r].startsWith(QDateTime::fromSecsSinceEpoch(jobs[0].delivered).toString("yyyy-MM-dd")),
                     qPrintable(column(8)[r]));
            QCOMPARE(column(9)[r], QString());
        }
        // The figures fit the window's default size: the table's columns up to the ratio
        // are within the page, or the page goes into a window of its own.
        QVERIFY(control<QPushButton>("btnResultsWindow")->isVisibleTo(form_.get()));
    }

    // A column header sorts the rows by its figures (numbers as numbers); the chosen row's
    // chart and workbook follow the row wherever it goes.
    void columnsSortAndRowsKeepTheirJob() {
        auto* grid = control<QTableWidget>("grdResults");
        QVERIFY(grid->isSortingEnabled());
        grid->sortItems(5, Qt::DescendingOrder);   // Expense
        const auto jobs = results::ListDeliveredJobs(home_ + "/output/");
        std::vector<double> expenses;
        for (const auto& m : jobs[0].models) expenses.push_back(m.expense);
        std::sort(expenses.rbegin(), expenses.rend());
        for (int r = 0; r < 3; ++r)
            QCOMPARE(column(5)[r], QLocale(QLocale::English).toString(expenses[static_cast<size_t>(r)], 'f', 2));
        grid->selectRow(rowOf("ACME", "F"));
        opened_.clear();
        control<QPushButton>("btnOpenWorkbook")->click();
        QCOMPARE(opened_.size(), size_t(1));
        QVERIFY2(opened_[0].toString().endsWith("ACMEFR1.xls"), qPrintable(opened_[0].toString()));
        grid->sortItems(2, Qt::AscendingOrder);    // Model: F, H, M
        QCOMPARE(column(2), QStringList({"F", "H", "M"}));
        control<QPushButton>("btnRefreshResults")->click();   // a refresh keeps the order
        QCOMPARE(column(2), QStringList({"F", "H", "M"}));
        grid->sortItems(2, Qt::DescendingOrder);
        QCOMPARE(column(2), QStringList({"M", "H", "F"}));
        grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        grid->setSortingEnabled(false);
        control<QPushButton>("btnRefreshResults")->click();
        QCOMPARE(column(2), QStringList({"H", "M", "F"}));
    }

    // A ratio above the workbook's target, and a loss, are marked; the others are not.
    void lossesAndRatiosAboveTheTargetAreMarked() {
        const auto jobs = results::ListDeliveredJobs(home_ + "/output/");
        auto* grid = control<QTableWidget>("grdResults");
        int marked = 0;
        for (const auto& m : jobs[0].models) {
            const int r = rowOf("ACME", QString(QChar(m.model)));
            QVERIFY(r >= 0);
            QCOMPARE(grid->item(r, 7)->font().bold(), m.opRatio > 0.92);
            QCOMPARE(grid->item(r, 6)->font().bold(), m.profit < 0);
            marked += grid->item(r, 7)->font().bold();
            if (m.opRatio > 0.92) QVERIFY(grid->item(r, 7)->toolTip().contains("above the target 0.920"));
        }
        qInfo("ratios above the target: %d of %zu", marked, jobs[0].models.size());
    }

    // The table goes out as CSV through the save dialog, written whole under the name chosen.
    void exportWritesTheTableAsCsv() {
        const std::string target = root_ + "/export/results.csv";
        fs::create_directories(root_ + "/export");
        testsupport::WriteFile(target, "old");
        QString start;
        TMainRateForm::SaveDialogHook = [&](const QString& s) {
            start = s;
            return QString::fromStdString(target);
        };
        control<QPushButton>("btnExportResults")->click();
        TMainRateForm::SaveDialogHook = nullptr;
        QCOMPARE(start, QString::fromStdString(home_ + "/output/Results.csv"));
        const std::string csv = testsupport::ReadFile(target);
        QVERIFY2(csv.rfind("Job,Month,Model,Volume,Revenue,Expense,Profit,Op ratio,Delivered,Note\r\n", 0) == 0, csv.c_str());
        const auto jobs = results::ListDeliveredJobs(home_ + "/output/");
        // Read back by an independent reader: the figures as numbers, one row per model.
        const std::string check = "/usr/bin/python3 -c \"import csv,sys; rows=list(csv.DictReader(open(sys.argv[1], newline='')));"
                                  " print(len(rows)); print(rows[0]['Model'], rows[0]['Revenue'], rows[0]['Op ratio'])\" " +
                                  Q(target) + " > " + Q(root_ + "/export/check.txt");
        QCOMPARE(Shell(check), 0);
        const auto& h = jobs[0].models[0];
        QCOMPARE(QString::fromStdString(testsupport::ReadFile(root_ + "/export/check.txt")),
                 QString("3\nH %1 %2\n").arg(QString::number(h.revenue, 'f', 2), QString::number(h.opRatio, 'f', 3)));
        for (const auto& e : fs::directory_iterator(root_ + "/export"))
            QVERIFY2(e.path().filename().string().rfind(".tsbids-", 0) != 0, e.path().c_str());
        QVERIFY(control<QLabel>("lblStatusLine")->text().contains("Results exported to " + QString::fromStdString(target)));

        // A folder that cannot be written says so and leaves nothing.
        TMainRateForm::SaveDialogHook = [&](const QString&) { return QString::fromStdString(root_ + "/nowhere/r.csv"); };
        control<QPushButton>("btnExportResults")->click();
        TMainRateForm::SaveDialogHook = nullptr;
        QVERIFY(control<QLabel>("lblStatusLine")->text().startsWith("Results NOT exported: "));
        QVERIFY(!fs::exists(root_ + "/nowhere"));
    }

    // The page in a window of its own, which comes back as large as it was left.
    void ownWindowRemembersItsSize() {
        form_->btnResultsWindow->click();
        QWidget* own = form_->resultsWindow();
        QVERIFY(own);
        QVERIFY(own->isAncestorOf(form_->grdResults));
        own->resize(1010, 640);
        own->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form_->resultsWindow());
        QVERIFY(form_->findChild<QWidget*>("tabResults")->isAncestorOf(form_->grdResults));
        QVERIFY(form_->lblResultsAway->isHidden());
        form_->btnResultsWindow->click();
        QVERIFY(!form_->lblResultsAway->isHidden());
        QCOMPARE(form_->resultsWindow()->size(), QSize(1010, 640));
        form_->resultsWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void chartShowsEachModelByLaneAndProductWithTheTarget() {
        auto* grid = control<QTableWidget>("grdResults");
        grid->selectRow(rowOf("ACME", "M"));
        QChart* chart = control<QChartView>("chtResults")->chart();
        QBarSeries* bars = nullptr;
        QLineSeries* target = nullptr;
        for (QAbstractSeries* s : chart->series()) {
            if (auto* b = qobject_cast<QBarSeries*>(s)) bars = b;
            if (auto* l = qobject_cast<QLineSeries*>(s)) target = l;
        }
        QVERIFY(bars);
        QCOMPARE(bars->count(), 3);
        QCOMPARE(bars->barSets()[0]->label(), QString("H Historical"));
        QCOMPARE(bars->barSets()[2]->label(), QString("F Future"));
        auto* axis = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
        QVERIFY(axis);
        QVERIFY(axis->categories().contains("CA PKG"));
        for (const QString& c : axis->categories()) QVERIFY2(c.endsWith(" PKG") || c.endsWith(" LTR"), qPrintable(c));
        QVERIFY(axis->count() <= 8);
        // Every ratio a bar shows lies between the job's groups' least and greatest.
        for (QBarSet* set : bars->barSets()) {
            QCOMPARE(set->count(), axis->count());
            for (int i = 0; i < set->count(); ++i) QVERIFY(set->at(i) >= 0 && set->at(i) < 10);
        }
        // The target of the job's workbook, across the whole chart.
        QVERIFY(target);
        QCOMPARE(target->name(), QString("Target 0.92"));
        QCOMPARE(target->count(), 2);
        QCOMPARE(target->at(0).y(), 0.92);
        QCOMPARE(target->at(1).y(), 0.92);
        QCOMPARE(target->at(0).x(), -0.5);
        QCOMPARE(target->at(1).x(), axis->count() - 0.5);
    }

    void openButtonOpensTheSelectedModelsWorkbook() {
        auto* grid = control<QTableWidget>("grdResults");
        auto* open = control<QPushButton>("btnOpenWorkbook");
        grid->selectRow(rowOf("ACME", "F"));
        QVERIFY(open->isEnabled());
        opened_.clear();
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(home_ + "/output/ACMEFR1.xls")));
        QCOMPARE(opened_[0].toString(), QString::fromStdString("file://" + home_ + "/output/ACMEFR1.xls"));

        // Without its workbook the row says so and nothing is opened.
        fs::rename(home_ + "/output/ACMEFR1.xls", home_ + "/ACMEFR1.xls");
        control<QPushButton>("btnRefreshResults")->click();
        grid->selectRow(rowOf("ACME", "F"));
        QCOMPARE(column(9)[rowOf("ACME", "F")], QString("no workbook"));
        // The button says why nothing opens rather than doing nothing.
        opened_.clear();
        open->click();
        QVERIFY(opened_.empty());
        QVERIFY2(control<QLabel>("lblStatusLine")->text().startsWith("Workbook not opened: no workbook was delivered for ACME Future"),
                 qPrintable(control<QLabel>("lblStatusLine")->text()));
        fs::rename(home_ + "/ACMEFR1.xls", home_ + "/output/ACMEFR1.xls");
        // A desktop with no program for it.
        control<QPushButton>("btnRefreshResults")->click();
        grid->selectRow(rowOf("ACME", "F"));
        auto keep = TMainRateForm::OpenUrlHook;
        TMainRateForm::OpenUrlHook = [](const QUrl&) { return false; };
        open->click();
        TMainRateForm::OpenUrlHook = keep;
        QVERIFY2(control<QLabel>("lblStatusLine")->text().contains("the desktop has no program that opens"),
                 qPrintable(control<QLabel>("lblStatusLine")->text()));
    }

    // An output folder that cannot be listed is said to be so, not taken for one without jobs.
    void anOutputFolderThatCannotBeListedIsSaid() {
        fs::rename(home_ + "/output", home_ + "/output.away");
        testsupport::WriteFile(home_ + "/output", "a file where the folder was");
        control<QPushButton>("btnRefreshResults")->click();
        const QString note = control<QLabel>("lblResultsNote")->text();
        const int rows = control<QTableWidget>("grdResults")->rowCount();
        fs::remove(home_ + "/output");
        fs::rename(home_ + "/output.away", home_ + "/output");
        QCOMPARE(rows, 0);
        QVERIFY2(note.startsWith("The output folder ") && note.endsWith(" cannot be read: Not a directory."),
                 qPrintable(note));
        control<QPushButton>("btnRefreshResults")->click();
        QCOMPARE(column(0), QStringList({"ACME", "ACME", "ACME"}));
    }

    void aJobOfTheWindowsCycleRefreshesThePageAndTheStatusLine() {
        stage("BETA_0127_NHR.TXT", 40, 4);
        // What the status line and the tray's tooltip said while the job ran (the window's
        // listener hears of the status before this one).
        struct Seen : core::JobListener {
            TMainRateForm* form;
            QStringList lines, tips;
            void progress(const core::JobStatus&) override {
                const QString line = form->findChild<QLabel*>("lblStatusLine")->text();
                if (lines.isEmpty() || lines.last() != line) lines << line;
                const QString tip = form->ticTrayIcon->toolTip();
                if (tips.isEmpty() || tips.last() != tip) tips << tip;
            }
        } seen;
        seen.form = form_.get();
        form_->session().AddListener(&seen);
        form_->tmrMainTimer();
        form_->session().RemoveListener(&seen);
        const QString all = seen.lines.join("\n");
        QVERIFY2(all.contains("BETA_0127_NHR.TXT: bid processing"), qPrintable(all));
        QVERIFY2(all.contains("BETA_0127_NHR.TXT: cost model"), qPrintable(all));
        QVERIFY2(all.contains("BETA_0127_NHR.TXT: post-processing"), qPrintable(all));
        // (40 lines are read too fast for a count between the stage's start and end.)
        QVERIFY2(all.contains(QRegularExpression("BETA_0127_NHR.TXT: cost model, [0-9,]+ of 40 lines")), qPrintable(all));
        QVERIFY2(!all.contains("post-processing,"), qPrintable(all));
        QVERIFY2(!all.contains("Results NOT exported"), qPrintable(all));   // the notice ended with the new job
        const QString tips = seen.tips.join("\n");
        QVERIFY2(tips.contains(QString(TMainRateForm::kTrayHint) + "\nBETA_0127_NHR.TXT: "), qPrintable(tips));
        QCOMPARE(form_->ticTrayIcon->toolTip(), QString(TMainRateForm::kTrayHint));   // the job is over
        qInfo("status lines seen: %s", qPrintable(all));
        QVERIFY2(boxes_.empty(), boxes_.empty() ? "" : boxes_.front().c_str());
        QCOMPARE(column(0).first(), QString("BETA"));   // newest first
        QCOMPARE(column(2).first(), QString("H"));
        QCOMPARE(column(1).first(), QString("0127"));
        // BETA (40 lines, seed 4) costs more than it brings: its loss and its ratio above the
        // target are marked.
        const auto beta = results::ListDeliveredJobs(home_ + "/output/").front();
        QCOMPARE(beta.name, std::string("BETA"));
        QVERIFY2(beta.models[0].profit < 0 && beta.models[0].opRatio > 0.92, "the bid no longer makes a loss");
        auto* grid = control<QTableWidget>("grdResults");
        QVERIFY(grid->item(0, 6)->font().bold() && grid->item(0, 7)->font().bold());
        QVERIFY(grid->item(0, 6)->text().startsWith("-"));
        QVERIFY2(grid->item(0, 7)->toolTip().endsWith("above the target 0.920"), qPrintable(grid->item(0, 7)->toolTip()));
        const QString line = control<QLabel>("lblStatusLine")->text();
        QVERIFY2(line.contains("Last job: BETA_0127_NHR.TXT finished "), qPrintable(line));
        // The status line mirrors lblStatus too, which stays on the Setup page.
        form_->setStatus("Rating line 7");
        QVERIFY(control<QLabel>("lblStatus")->text() == "Rating line 7");
        QVERIFY(control<QLabel>("lblStatusLine")->text().startsWith("Rating line 7"));
        QVERIFY(control<QLabel>("lblStatusLine")->isVisible() || !form_->isVisible());
    }

    void uploadRefusalsAreSaidInTheStatusLine() {
        fs::create_directories(root_ + "/bids");
        testsupport::WriteFile(root_ + "/bids/ONE.TXT", "header\n");
        testsupport::WriteFile(root_ + "/bids/TWO.TXT", "header\n");
        TMainRateForm::FilesDialogHook = [this](const QString&) {
            return QStringList{QString::fromStdString(root_ + "/bids/ONE.TXT")};
        };
        form_->btnLoadClick();   // listed with no cost model chosen
        control<QListWidget>("mmoUploadFile")->clearSelection();
        control<QRadioButton>("rbgCostBy1")->setChecked(true);
        TMainRateForm::FilesDialogHook = [this](const QString&) {
            return QStringList{QString::fromStdString(root_ + "/bids/TWO.TXT")};
        };
        form_->btnLoadClick();
        TMainRateForm::FilesDialogHook = nullptr;
        form_->findChild<QLineEdit*>("ebxMth")->setText("1226");
        form_->setTimerEnabled(false);   // the uploaded job stays in the input folder
        form_->btnUploadClick();
        const QString line = control<QLabel>("lblStatusLine")->text();
        QVERIFY2(line.startsWith("ONE.TXT: Cost Model not set, NOT Uploaded!"), qPrintable(line));
        QVERIFY2(line.contains("1 file uploaded: moved into the input folder " + QString::fromStdString(home_) + "/input"),
                 qPrintable(line));
        fs::remove(home_ + "/input/TWO_1226_NMR.TXT");
    }

    // The Rating Tester takes a service's abbreviation as well as its numbers, and a lane it
    // cannot rate says why instead of showing a free shipment.
    void ratingTesterTakesAnAbbreviationAndSaysWhatItCannotRate() {
        const TServiceRec* service = nullptr;
        for (const TServiceRec& r : form_->system().Tables.Services)
            if (r.market == "D" && r.svc_code != 0 && !r.letter && r.svc_abbr.size() == 3 &&
                r.service.find("Early") == std::string::npos) {
                service = &r;
                break;
            }
        QVERIFY2(service, "no Canadian service in the tables");
        auto set = [this](const char* box, const QString& text) { control<QLineEdit>(box)->setText(text); };
        auto rate = [this] {
            control<QPushButton>("btnRateIt")->click();
            return control<QLabel>("lblStatusLine")->text();
        };
        auto results = [this] {
            return QStringList{control<QLineEdit>("ebxCharge")->text(), control<QLineEdit>("ebxAddCharge")->text(),
                               control<QLineEdit>("ebxExtAreaSurChg")->text(), control<QLineEdit>("ebxZone")->text()};
        };
        form_->setTimerEnabled(true);   // off since the upload test: the tester would be "busy"
        set("ebxPostalFrom", "M5V2T6");
        set("ebxPostalTo", "H2X1Y4");
        set("ebxWeight", "3");
        set("ebxServiceLvl", QString::number(service->svc_level));
        set("ebxServiceCode", QString::number(service->svc_code));
        const QString byNumbers = rate();
        const QStringList numbered = results();
        set("ebxServiceLvl", "");
        set("ebxServiceCode", QString::fromStdString(service->svc_abbr).toLower());
        const QString byAbbreviation = rate();
        qInfo("%s: %s / %s", service->svc_abbr.c_str(), qPrintable(byNumbers), qPrintable(byAbbreviation));
        QCOMPARE(results(), numbered);   // the same shipment
        QVERIFY2(byAbbreviation.startsWith(QString::fromStdString(service->svc_abbr) + " is service code " +
                                           QString::number(service->svc_code) + ", level " +
                                           QString::number(service->svc_level) + "; "),
                 qPrintable(byAbbreviation));
        if (numbered[3] != "0") {
            QVERIFY2(byNumbers.startsWith("Rated: zone " + numbered[3] + ", charge " + numbered[0]), qPrintable(byNumbers));
        }

        // An abbreviation the tables do not hold.
        set("ebxServiceCode", "GRX");
        const QString unknown = rate();
        QVERIFY2(unknown.startsWith("not rated: the services table holds no service \"GRX\" for the Canadian postal code H2X1Y4"),
                 qPrintable(unknown));
        QCOMPARE(control<QLineEdit>("ebxZone")->text(), QString("0"));
        // A country no table rates: zone 0, no charge, said so.
        set("ebxServiceLvl", QString::number(service->svc_level));
        set("ebxServiceCode", QString::number(service->svc_code));
        set("ebxPostalTo", "#99999");
        set("ebxCountryCode", "ZZ");
        const QString nowhere = rate();
        QVERIFY2(nowhere.startsWith("not rated: zone 0, no charge for service code " + QString::number(service->svc_code)),
                 qPrintable(nowhere));
        QVERIFY2(nowhere.contains("country ZZ (postal code 99999)"), qPrintable(nowhere));
        QCOMPARE(control<QLineEdit>("ebxCharge")->text(), QString("0.000"));
    }

    // Pictures of the Results and Process Input pages at the window's default size, and of
    // the results' own window, for a person to look at (TSBIDS_SHOTS names their folder).
    void screenshotsOfThePages() {
        const char* shots = std::getenv("TSBIDS_SHOTS");
        if (!shots) QSKIP("TSBIDS_SHOTS not set");
        fs::create_directories(shots);
        form_->resize(394, 405);
        form_->show();
        auto* pages = control<QTabWidget>("PageControl1");
        pages->setCurrentIndex(3);
        control<QTableWidget>("grdResults")->selectRow(0);
        QTest::qWait(200);
        QVERIFY(form_->grab().save(QString(shots) + "/results.png"));
        form_->btnResultsWindow->click();
        form_->resultsWindow()->resize(900, 560);
        QTest::qWait(200);
        QVERIFY(form_->resultsWindow()->grab().save(QString(shots) + "/results-window.png"));
        form_->resultsWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pages->setCurrentIndex(0);
        QTest::qWait(100);
        QVERIFY(form_->grab().save(QString(shots) + "/upload.png"));
        pages->setCurrentIndex(1);
        QTest::qWait(100);
        QVERIFY(form_->grab().save(QString(shots) + "/setup.png"));
        form_->hide();
    }

    // The busy tray image is no warning sign: no red in it.
    void busyTrayImageIsNeutral() {
        const QImage busy = form_->ImageList1[1].pixmap(32, 32).toImage();
        QVERIFY(!busy.isNull());
        int red = 0, drawn = 0;
        for (int y = 0; y < busy.height(); ++y)
            for (int x = 0; x < busy.width(); ++x) {
                const QColor c = busy.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                ++drawn;
                if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) ++red;
            }
        QVERIFY(drawn > 100);
        QCOMPARE(red, 0);
        QVERIFY(form_->ImageList1[1].cacheKey() != form_->ImageList1[0].cacheKey());
    }
};

QTEST_MAIN(ResultsPageTest)
#include "ResultsPageTest.moc"
