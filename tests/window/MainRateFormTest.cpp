// The main window on the offscreen platform, started on a program folder that holds only the
// bundled rating engine (message boxes go to a recording hook instead of blocking).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "window/MainRateForm.h"
#include "tests/support/TestHome.h"

using testsupport::TestHome;

namespace {

struct ShownBox {
    std::string caption, text;
    BoxIcon icon;
};

}  // namespace

class MainRateFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> home_;
    std::unique_ptr<TMainRateForm> form_;
    std::vector<ShownBox> boxes_;
    bool tray_ = true;
    QString folderAnswer_, folderAskedFrom_;

    TMainRateForm& form() { return *form_; }
    template <class W>
    W* control(const char* name) {
        W* w = form_->findChild<W*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }
    std::vector<ShownBox> errorBoxes() const {
        std::vector<ShownBox> errors;
        for (const ShownBox& b : boxes_)
            if (b.icon == BoxIcon::Error && b.caption == "Tessaly System") errors.push_back(b);
        return errors;
    }
    // The form is destroyed: FormDestroy has run and the log has its last lines.
    std::vector<std::string> closeAndReadLog() {
        form_.reset();
        return home_->logTexts();
    }

private slots:
    void initTestCase() {
        TMainRateForm::BoxHook = [this](const std::string& caption, const std::string& text,
                                        BoxIcon icon) { boxes_.push_back({caption, text, icon}); };
        TMainRateForm::TrayAvailable = [this] { return tray_; };
        TMainRateForm::FolderDialogHook = [this](const QString& start) {
            folderAskedFrom_ = start;
            return folderAnswer_;
        };
    }

    void init() {
        home_ = std::make_unique<TestHome>();
        boxes_.clear();
        tray_ = true;
        if (!QByteArray(QTest::currentTestFunction()).contains("WithoutEngine"))
            home_->installEngine(RATOR_LIB);
        form_ = std::make_unique<TMainRateForm>(home_->dir());
    }

    void cleanup() {
        form_.reset();
        home_.reset();
    }

    void startUpBuildsTheWindowAndEnablesTheTimerLast() {
        QCOMPARE(form().windowTitle(), QString("Qelt     MIRX  v 2012.1.1"));
        auto* pages = control<QTabWidget>("PageControl1");
        QCOMPARE(pages->count(), 4);
        QCOMPARE(pages->tabText(0), QString("Process Input"));
        QCOMPARE(pages->tabText(1), QString("Setup"));
        QCOMPARE(pages->tabText(2), QString("Rating Tester"));
        QCOMPARE(pages->tabText(3), QString("Results"));
        QCOMPARE(pages->currentIndex(), 0);

        QVERIFY(boxes_.empty());
        QVERIFY(form().system().Started());
        auto* timer = control<QTimer>("tmrMain");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 10000);

        auto* tray = control<QSystemTrayIcon>("ticTrayIcon");
        QCOMPARE(tray->toolTip(), QString("Tessaly Bid System"));
        QCOMPARE(tray->icon().cacheKey(), form().ImageList1[0].cacheKey());
        auto* trayMenu = control<QMenu>("pumTrayMenu");
        QCOMPARE(tray->contextMenu(), trayMenu);
        QCOMPARE(trayMenu->actions().size(), 2);
        QCOMPARE(trayMenu->actions()[0]->text(), QString("&Close"));
        QCOMPARE(trayMenu->actions()[1]->text(), QString("&Restore"));
        auto* file = control<QMenu>("mmuFile");
        QCOMPARE(file->title(), QString("&File"));
        QCOMPARE(file->actions().size(), 1);
        QCOMPARE(control<QAction>("mmuClose")->text(), QString("&Close"));

        // The Setup page shows the defaults of a first run.
        const QString folder = QString::fromStdString(home_->dir() + "/");
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(), folder);
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), folder);
        QCOMPARE(control<QLineEdit>("ebxVTMax")->text(), QString("80000"));
        QCOMPARE(control<QLineEdit>("ebxHistorical")->text(), QString("15341"));
        QCOMPARE(control<QLineEdit>("ebxMarginal")->text(), QString("15347"));
        QCOMPARE(control<QLineEdit>("ebxFuture")->text(), QString("15345"));
        QVERIFY(control<QLabel>("lblStatus")->text().isEmpty());
    }

    // Without its engine the window stays up for Setup and the Rating Tester, but its timer
    // never starts, the tray hint says why, and a close is never deferred.
    void startUpWithoutEngineKeepsTheTimerOff() {
        QVERIFY(std::any_of(boxes_.begin(), boxes_.end(), [this](const ShownBox& b) {
            return b.caption == "ERROR" && b.icon == BoxIcon::Error &&
                   b.text == "Cannot find " + home_->dir() + "/QeltRator.so in Rating Engine DLL";
        }));
        QVERIFY(form().system().Started());
        QVERIFY(!form().tmrMain->isActive());
        QCOMPARE(form().ticTrayIcon->toolTip(), QString(TBidSystem::kJobsHeldHint));
        form().setTimerEnabled(true);   // as an upload's end would
        QVERIFY(!form().tmrMain->isActive());

        // A job waiting in the input folder is not touched, even by a cycle asked for.
        home_->write("ACME_NHR.TXT", "h\n");
        form().tmrMainTimer();
        QVERIFY(home_->exists("ACME_NHR.TXT"));

        // Setup still saves.
        control<QLineEdit>("ebxVTMax")->setText("123");
        QTest::mouseClick(control<QPushButton>("btnSave"), Qt::LeftButton);
        QCOMPARE(form().system().VantorMaxInput, 123);

        // The tester says why it cannot rate (not "busy").
        control<QLineEdit>("ebxPostalFrom")->setText("k1a0b1");
        control<QLineEdit>("ebxPostalTo")->setText("m5v3l9");
        boxes_.clear();
        QTest::mouseClick(control<QPushButton>("btnRateIt"), Qt::LeftButton);
        const auto errors = errorBoxes();
        QCOMPARE(errors.size(), size_t(1));
        QVERIFY(errors[0].text.find("Cannot find") != std::string::npos);
        QVERIFY(!form().tmrMain->isActive());

        // Closing works at once.
        control<QAction>("mmuClose")->trigger();
        QVERIFY(form().Closed());
        const auto log = closeAndReadLog();
        QCOMPARE(log.back(), std::string("End Log"));
        QVERIFY(std::find(log.begin(), log.end(), "Start process: ACME_NHR.TXT") == log.end());
    }

    void everyPageCarriesItsControls() {
        struct Named {
            const char* page;
            const char* name;
            const char* className;
            QString caption;
        };
        const Named controls[] = {
            {"TabSheet1", "btnLoad", "QPushButton", "&Browse"},
            {"TabSheet1", "btnClear", "QPushButton", "&Clear"},
            {"TabSheet1", "mmoUploadFile", "QListWidget", {}},
            {"TabSheet1", "rbgGroupBy", "QGroupBox", " Pick-up consolidated by "},
            {"TabSheet1", "rbgCostBy", "QGroupBox", " Cost Model "},
            {"TabSheet1", "chbRateFile", "QCheckBox", "Rate file as needed"},
            {"TabSheet1", "ebxMth", "QLineEdit", {}},
            {"TabSheet1", "btnUpload", "QPushButton", "&Upload"},
            {"TabSheet3", "ebxInputDir", "QLineEdit", {}},
            {"TabSheet3", "btnInDir", "QPushButton", "..."},
            {"TabSheet3", "ebxOutputDir", "QLineEdit", {}},
            {"TabSheet3", "btnOutDir", "QPushButton", "..."},
            {"TabSheet3", "ebxVTMax", "QLineEdit", {}},
            {"TabSheet3", "ebxHistorical", "QLineEdit", {}},
            {"TabSheet3", "ebxMarginal", "QLineEdit", {}},
            {"TabSheet3", "ebxFuture", "QLineEdit", {}},
            {"TabSheet3", "btnSave", "QPushButton", "&Save"},
            {"TabSheet3", "btnCancel", "QPushButton", "&Cancel"},
            {"TabSheet3", "lblStatus", "QLabel", ""},
            {"TabSheet2", "Bevel2", "QFrame", {}},
            {"TabSheet2", "Label18", "QLabel",
             "For Zip Codes Enter: '%12345'\n      Intl Codes Enter: '#12345'"},
            {"TabSheet2", "Label11", "QLabel", "Postal Code"},
            {"TabSheet2", "Label1", "QLabel", "From"},
            {"TabSheet2", "Label2", "QLabel", "To"},
            {"TabSheet2", "Label19", "QLabel", "City"},
            {"TabSheet2", "Label20", "QLabel", "C. Code"},
            {"TabSheet2", "ebxPostalFrom", "QLineEdit", {}},
            {"TabSheet2", "ebxPostalTo", "QLineEdit", {}},
            {"TabSheet2", "ebxCity", "QLineEdit", {}},
            {"TabSheet2", "ebxCountryCode", "QLineEdit", {}},
            {"TabSheet2", "Label6", "QLabel", "Bill Opt"},
            {"TabSheet2", "Label7", "QLabel", "Service Lvl / Code"},
            {"TabSheet2", "LblWeight", "QLabel", "Weight"},
            {"TabSheet2", "cbxBillOpt", "QComboBox", {}},
            {"TabSheet2", "ebxServiceLvl", "QLineEdit", {}},
            {"TabSheet2", "Label13", "QLabel", "/"},
            {"TabSheet2", "ebxServiceCode", "QLineEdit", {}},
            {"TabSheet2", "ebxWeight", "QLineEdit", {}},
            {"TabSheet2", "chbLetter", "QCheckBox", "Letter?"},
            {"TabSheet2", "Label3", "QLabel", "Charge"},
            {"TabSheet2", "ebxCharge", "QLineEdit", {}},
            {"TabSheet2", "Label4", "QLabel", "Add. Charge"},
            {"TabSheet2", "ebxAddCharge", "QLineEdit", {}},
            {"TabSheet2", "Label10", "QLabel", "Zone"},
            {"TabSheet2", "ebxZone", "QLineEdit", {}},
            {"TabSheet2", "Label5", "QLabel", "Ext Area SurCharge"},
            {"TabSheet2", "ebxExtAreaSurChg", "QLineEdit", {}},
            {"TabSheet2", "btnRateIt", "QPushButton", "&Rate It"},
        };
        for (const Named& c : controls) {
            auto* page = control<QWidget>(c.page);
            QWidget* w = page->findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            QCOMPARE(w->metaObject()->className(), c.className);
            if (c.caption.isNull()) continue;
            QString caption;
            if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
            if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
            if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
            QCOMPARE(caption, c.caption);
        }

        // Upload page: options as at start.
        auto* list = control<QListWidget>("mmoUploadFile");
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(QFontInfo(list->font()).fixedPitch());
        const QStringList groupItems{"Date", "Location", "None"};
        const QStringList costItems{"Historic", "Marginal", "Future"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(form().rbgGroupByItems->button(i)->text(), groupItems[i]);
            QCOMPARE(form().rbgCostByItems->button(i)->text(), costItems[i]);
        }
        QCOMPARE(form().rbgGroupByItems->checkedId(), 2);
        QCOMPARE(form().rbgCostByItems->checkedId(), -1);
        QVERIFY(control<QCheckBox>("chbRateFile")->isChecked());

        // Tester page: bill options, results read-only and out of the tab order.
        auto* bill = control<QComboBox>("cbxBillOpt");
        QVERIFY(bill->isEditable());
        QStringList items;
        for (int i = 0; i < bill->count(); ++i) items << bill->itemText(i);
        QCOMPARE(items, (QStringList{"P/P", "F/C", "TPB", "F/D", "SDV"}));
        for (const char* name : {"ebxCharge", "ebxAddCharge", "ebxExtAreaSurChg", "ebxZone"}) {
            auto* e = control<QLineEdit>(name);
            QVERIFY(e->isReadOnly());
            QVERIFY(!(e->focusPolicy() & Qt::TabFocus));
        }
        QVERIFY(!control<QCheckBox>("chbLetter")->isChecked());
    }

    void trayImagesAreDistinctAtSixteenPixels() {
        const QImage idle = form().ImageList1[0].pixmap(16, 16).toImage();
        const QImage busy = form().ImageList1[1].pixmap(16, 16).toImage();
        QCOMPARE(idle.size(), QSize(16, 16));
        QCOMPARE(busy.size(), QSize(16, 16));
        int differing = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (qAbs(qRed(idle.pixel(x, y)) - qRed(busy.pixel(x, y))) +
                        qAbs(qGreen(idle.pixel(x, y)) - qGreen(busy.pixel(x, y))) >
                    100)
                    ++differing;
        QVERIFY2(differing > 64, "the busy picture must differ plainly from the idle one");

        form().setTrayImage(1);
        QCOMPARE(form().ticTrayIcon->icon().cacheKey(), form().ImageList1[1].cacheKey());
        form().setTrayImage(0);
        QCOMPARE(form().ticTrayIcon->icon().cacheKey(), form().ImageList1[0].cacheKey());
    }

    // ---------------------------------------------------------------- closing

    void closeWhileIdleEndsTheProgram_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("tray menu") << "pumClose";
        QTest::newRow("File menu") << "mmuClose";
    }
    void closeWhileIdleEndsTheProgram() {
        QFETCH(QString, command);
        form().show();
        QSignalSpy closed(&form(), &TMainRateForm::mainClosed);
        control<QAction>(command.toLatin1().constData())->trigger();
        QCOMPARE(closed.count(), 1);
        QVERIFY(form().Closed());
        QVERIFY(!form().isVisible());
        QCOMPARE(form().ticTrayIcon->toolTip(), QString("Tessaly Bid System"));
        const auto log = closeAndReadLog();
        QVERIFY(!log.empty());
        QCOMPARE(log.back(), std::string("End Log"));
    }

    void closeWhileBusyWaitsForTheCycle_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("hint");
        QTest::newRow("tray menu")
            << "pumClose" << "Sorry, I'm currently busy, when the book closes I will too!";
        QTest::newRow("File menu") << "mmuClose" << "Tessaly Bid System";
    }
    void closeWhileBusyWaitsForTheCycle() {
        QFETCH(QString, command);
        QFETCH(QString, hint);
        form().show();
        home_->write("notes.txt", "not a job file");
        QSignalSpy closed(&form(), &TMainRateForm::mainClosed);
        // The command arrives while the cycle pumps events during its folder scan.
        bool closedDuringCycle = true;
        QString hintDuringCycle;
        QTimer::singleShot(0, &form(), [&] {
            control<QAction>(command.toLatin1().constData())->trigger();
            closedDuringCycle = form().Closed();
            hintDuringCycle = form().ticTrayIcon->toolTip();
        });
        form().tmrMainTimer();
        QVERIFY(!closedDuringCycle);
        QCOMPARE(hintDuringCycle, hint);
        // The cycle's clean-up carried out the close; no further cycle can start on the way out.
        QCOMPARE(closed.count(), 1);
        QVERIFY(form().Closed());
        QVERIFY(!form().tmrMain->isActive());
        QCOMPARE(closeAndReadLog().back(), std::string("End Log"));
    }

    // SIGTERM and SIGINT are "&Close" of the File menu: at once while idle, after the cycle
    // while one runs; the log keeps its last lines and ends with "End Log".
    void closeSignalsCloseAsTheFileMenuDoes_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("busy");
        QTest::newRow("SIGTERM, idle") << int(SIGTERM) << false;
        QTest::newRow("SIGTERM, busy") << int(SIGTERM) << true;
        QTest::newRow("SIGINT, idle") << int(SIGINT) << false;
        QTest::newRow("SIGINT, busy") << int(SIGINT) << true;
    }
    void closeSignalsCloseAsTheFileMenuDoes() {
        QFETCH(int, signal);
        QFETCH(bool, busy);
        form().show();
        QSignalSpy closed(&form(), &TMainRateForm::mainClosed);
        if (busy) {
            home_->write("notes.txt", "not a job file");
            QTest::qSleep(50);
            // Arrives just as the cycle starts; the cycle's first pump delivers it.
            raise(signal);
            form().tmrMainTimer();
        } else {
            raise(signal);
            QTRY_COMPARE(closed.count(), 1);
        }
        QCOMPARE(closed.count(), 1);
        QVERIFY(form().Closed());
        const auto log = closeAndReadLog();
        QVERIFY(std::find(log.begin(), log.end(), "Start Log") != log.end());
        QCOMPARE(log.back(), std::string("End Log"));
    }

    // The program itself, as a desktop logout ends it.
    void sigtermEndsTheProgramWithItsLog() {
        form_.reset();
        std::filesystem::remove_all(home_->path("TS"));
        std::filesystem::remove_all(home_->path("log"));
        const std::string dir = home_->dir();
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(TSBIDS, TSBIDS, "--home", dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Start-up listens for the signals before it makes the working folders.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(home_->path("TS/BidResults")), 20000);
        QTest::qWait(300);
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) QTest::qWait(50);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            QFAIL("the window did not end on SIGTERM");
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const auto log = home_->logTexts();
        QVERIFY(std::find(log.begin(), log.end(), "Start Log") != log.end());
        QVERIFY(!log.empty());
        QCOMPARE(log.back(), std::string("End Log"));
    }

    // --home starts the program in its folder: the log goes to DIR/log wherever it was started
    // from, and upload still reads the files named relative to where it was started.
    void homeStartsTheProgramInItsFolder() {
        form_.reset();
        std::filesystem::remove_all(home_->path("log"));
        home_->write("TSBids.Ini", "[Settings]\r\nInputDir=" + home_->path("input") + "\r\n");
        home_->write("input/.keep", "");
        const std::string elsewhere = home_->path("elsewhere");
        std::filesystem::create_directories(elsewhere + "/bids");
        home_->write("elsewhere/bids/REL.TXT", "a bid");
        auto run = [&](const std::string& args) {
            const std::string command = "cd '" + elsewhere + "' && " + TSBIDS + " --home '" + home_->dir() + "' " + args +
                                        " >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        QCOMPARE(run("upload --month 1226 --group N --cost A --rate bids/REL.TXT"), 0);
        QCOMPARE(home_->read("input/REL_1226_NAR.TXT"), std::string("a bid"));
        QVERIFY(!std::filesystem::exists(elsewhere + "/bids/REL.TXT"));
        run("--once");
        QVERIFY(!std::filesystem::exists(elsewhere + "/log"));
        QVERIFY(!home_->logTexts().empty());
        // The usage text says so.
        const std::string usage = home_->path("usage.txt");
        QCOMPARE(std::system((std::string(TSBIDS) + " --help > '" + usage + "'").c_str()), 0);
        QVERIFY(home_->read("usage.txt").find("the\n                program starts in DIR, so its log is DIR/log/TSBids.log") !=
                std::string::npos);
    }

    // The Setup page shows where the log is written.
    void setupPageShowsTheLog() {
        const QString text = control<QLabel>("lblLogPath")->text();
        QVERIFY2(text.startsWith("Log: /"), qPrintable(text));
        QVERIFY2(text.endsWith(".log"), qPrintable(text));
        QVERIFY2(std::filesystem::exists(text.mid(5).toStdString()), qPrintable(text));
    }

    void closeRequestedWhileTimerOffStaysPending() {
        form().show();
        form().setTimerEnabled(false);   // an upload or a cycle holds the timer
        control<QAction>("pumClose")->trigger();
        QVERIFY(!form().Closed());
        QVERIFY(form().isVisible());
        QVERIFY(form().system().CloseRequested);
        QCOMPARE(form().ticTrayIcon->toolTip(),
                 QString("Sorry, I'm currently busy, when the book closes I will too!"));
        form().setTimerEnabled(true);
        QVERIFY(!form().Closed());   // only the cycle's clean-up closes
        form().tmrMainTimer();
        QVERIFY(form().Closed());
    }

    void closeBoxAndMinimiseHideOnlyWithATray_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("minimise");
        QTest::newRow("close box, tray") << true << false;
        QTest::newRow("close box, no tray") << false << false;
        QTest::newRow("minimise, tray") << true << true;
        QTest::newRow("minimise, no tray") << false << true;
    }
    void closeBoxAndMinimiseHideOnlyWithATray() {
        QFETCH(bool, tray);
        QFETCH(bool, minimise);
        tray_ = tray;
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        QSignalSpy closed(&form(), &TMainRateForm::mainClosed);
        if (minimise)
            form().showMinimized();
        else
            QVERIFY(!form().close());   // refused: the program goes on
        QTest::qWait(50);
        QCOMPARE(closed.count(), 0);
        QVERIFY(!form().Closed());
        QVERIFY(form().tmrMain->isActive());
        if (tray) {
            QVERIFY(form().isHidden());
        } else {
            // Nowhere to hide into: the window stays reachable, minimised.
            QVERIFY(form().isVisible());
            QVERIFY(form().isMinimized());
        }
    }

    void trayDoubleClickAndRestoreShowTheWindow_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("double click") << true;
        QTest::newRow("Restore") << false;
    }
    void trayDoubleClickAndRestoreShowTheWindow() {
        QFETCH(bool, doubleClick);
        form().show();
        form().showMinimized();
        QTest::qWait(50);
        QVERIFY(form().isHidden());
        if (doubleClick) {
            emit form().ticTrayIcon->activated(QSystemTrayIcon::Trigger);   // a single click does not
            QVERIFY(form().isHidden());
            emit form().ticTrayIcon->activated(QSystemTrayIcon::DoubleClick);
        } else {
            control<QAction>("pumRestore")->trigger();
        }
        QVERIFY(form().isVisible());
        QVERIFY(!form().isMinimized());
    }

    // ---------------------------------------------------------------- Setup page

    void saveWritesTheBoxesAndCancelRestoresThem() {
        const std::string in = home_->path("in"), out = home_->path("out");
        std::filesystem::create_directories(in);
        std::filesystem::create_directories(out);
        control<QLineEdit>("ebxInputDir")->setText(QString::fromStdString(in));
        control<QLineEdit>("ebxOutputDir")->setText(QString::fromStdString(out + "/"));
        control<QLineEdit>("ebxVTMax")->setText("abc");
        control<QLineEdit>("ebxHistorical")->setText("abc");
        control<QLineEdit>("ebxMarginal")->setText("2");
        control<QLineEdit>("ebxFuture")->setText("3");
        QTest::mouseClick(control<QPushButton>("btnSave"), Qt::LeftButton);
        QVERIFY(errorBoxes().empty());

        TBidSystem& s = form().system();
        QCOMPARE(s.InputDir, in + "/");
        QCOMPARE(s.OutputDir, out + "/");
        QCOMPARE(s.VantorMaxInput, 80000);
        QCOMPARE(s.HistoricalModel, 15341);   // "abc" keeps the model number
        QCOMPARE(s.MarginalModel, 2);
        QCOMPARE(s.FutureModel, 3);
        QVERIFY(home_->exists("TSBids.Ini"));
        // The boxes are not rewritten by a save.
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(), QString::fromStdString(in));
        QCOMPARE(control<QLineEdit>("ebxVTMax")->text(), QString("abc"));

        // Every box edited, then "&Cancel": all six come back from the file.
        for (const char* name : {"ebxInputDir", "ebxOutputDir", "ebxVTMax", "ebxHistorical",
                                 "ebxMarginal", "ebxFuture"})
            control<QLineEdit>(name)->setText("edited");
        QTest::mouseClick(control<QPushButton>("btnCancel"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(), QString::fromStdString(in + "/"));
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), QString::fromStdString(out + "/"));
        QCOMPARE(control<QLineEdit>("ebxVTMax")->text(), QString("80000"));
        QCOMPARE(control<QLineEdit>("ebxHistorical")->text(), QString("15341"));
        QCOMPARE(control<QLineEdit>("ebxMarginal")->text(), QString("2"));
        QCOMPARE(control<QLineEdit>("ebxFuture")->text(), QString("3"));

        // A new window on the same folder starts with what was saved.
        form_.reset();
        form_ = std::make_unique<TMainRateForm>(home_->dir());
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), QString::fromStdString(out + "/"));
        QCOMPARE(control<QLineEdit>("ebxMarginal")->text(), QString("2"));
    }

    void saveThatCannotWriteShowsTheErrorBox() {
        // A folder where the settings file should be: no user, root included, can write it.
        std::filesystem::create_directories(home_->path("TSBids.Ini"));
        boxes_.clear();
        QTest::mouseClick(control<QPushButton>("btnSave"), Qt::LeftButton);
        const auto errors = errorBoxes();
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].text, "Unable to write to " + home_->path("TSBids.Ini"));
    }

    void activationShowsTheSavedFoldersAgain() {
        form().show();
        control<QLineEdit>("ebxInputDir")->setText("/somewhere/else/");
        control<QLineEdit>("ebxOutputDir")->setText("/other/");
        control<QLineEdit>("ebxVTMax")->setText("123");
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&form(), &activate);
        const QString folder = QString::fromStdString(home_->dir() + "/");
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(), folder);
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), folder);
        QCOMPARE(control<QLineEdit>("ebxVTMax")->text(), QString("123"));   // untouched
    }

    void returningFromOwnDialogKeepsThePickedFolder() {
        form().show();
        QApplication::setActiveWindow(&form());
        // The folder dialog is a window of its own: it takes the focus, and once a folder is
        // picked the main window becomes active again, which must not put the saved folder
        // back over the pick. Activation is driven here as the window system would.
        TMainRateForm::FolderDialogHook = [this](const QString&) {
            QDialog dialog(&form());
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            dialog.hide();
            return QString("/picked/by/user");
        };
        QTest::mouseClick(control<QPushButton>("btnInDir"), Qt::LeftButton);
        initTestCase();   // the recording hook again
        QApplication::setActiveWindow(&form());
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(), QString("/picked/by/user/"));

        // Leaving for another program and coming back is a new activation.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(&form());
        QCOMPARE(control<QLineEdit>("ebxInputDir")->text(),
                 QString::fromStdString(home_->dir() + "/"));
    }

    // A native dialog is no window of ours: the window is deactivated with no Qt window
    // taking over, and activated again only once the dialog has returned.
    void returningFromANativeDialogKeepsThePickedFolder() {
        form().show();
        QApplication::setActiveWindow(&form());
        TMainRateForm::FolderDialogHook = [](const QString&) {
            QApplication::setActiveWindow(nullptr);
            return QString("/picked/natively");
        };
        QTest::mouseClick(control<QPushButton>("btnOutDir"), Qt::LeftButton);
        initTestCase();
        QApplication::setActiveWindow(&form());
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), QString("/picked/natively/"));

        // A desktop that gives the activation back while the dialog is still up.
        TMainRateForm::FolderDialogHook = [this](const QString&) {
            QApplication::setActiveWindow(nullptr);
            QApplication::setActiveWindow(&form());
            return QString("/picked/again");
        };
        QTest::mouseClick(control<QPushButton>("btnOutDir"), Qt::LeftButton);
        initTestCase();
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(), QString("/picked/again/"));

        // Leaving for another program and coming back is a new activation.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(&form());
        QCOMPARE(control<QLineEdit>("ebxOutputDir")->text(),
                 QString::fromStdString(home_->dir() + "/"));
    }

    void folderButtonsPickIntoTheirOwnBox() {
        auto* in = control<QLineEdit>("ebxInputDir");
        auto* out = control<QLineEdit>("ebxOutputDir");
        const QString inBefore = in->text();
        out->setText("/start/here/");
        folderAnswer_ = "/picked/folder";
        QTest::mouseClick(control<QPushButton>("btnOutDir"), Qt::LeftButton);
        QCOMPARE(folderAskedFrom_, QString("/start/here/"));
        QCOMPARE(out->text(), QString("/picked/folder/"));
        QCOMPARE(in->text(), inBefore);

        folderAnswer_ = "/picked/again/";
        QTest::mouseClick(control<QPushButton>("btnInDir"), Qt::LeftButton);
        QCOMPARE(in->text(), QString("/picked/again/"));
        folderAnswer_.clear();   // a cancelled dialog changes nothing
        QTest::mouseClick(control<QPushButton>("btnInDir"), Qt::LeftButton);
        QCOMPARE(in->text(), QString("/picked/again/"));
        QCOMPARE(form().system().InputDir, home_->dir() + "/");   // not saved
    }

    // ---------------------------------------------------------------- Rating Tester page

    void letterCheckBoxGreysOutTheWeight() {
        auto* letter = control<QCheckBox>("chbLetter");
        auto* weight = control<QLineEdit>("ebxWeight");
        auto* label = control<QLabel>("LblWeight");
        QVERIFY(weight->isEnabled() && label->isEnabled());
        QTest::mouseClick(letter, Qt::LeftButton);
        QVERIFY(!weight->isEnabled() && !label->isEnabled());
        QTest::mouseClick(letter, Qt::LeftButton);
        QVERIFY(weight->isEnabled() && label->isEnabled());
    }

    void rateItShowsWhatTheRatingChanged() {
        control<QLineEdit>("ebxPostalTo")->setText("%abc12");
        control<QComboBox>("cbxBillOpt")->setEditText("f/c");
        control<QLineEdit>("ebxCharge")->setText("7.000");
        // No origin: the rating ends after upper-casing, the results stay.
        QTest::mouseClick(control<QPushButton>("btnRateIt"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>("ebxPostalTo")->text(), QString("%ABC12"));
        QCOMPARE(control<QComboBox>("cbxBillOpt")->currentText(), QString("F/C"));
        QCOMPARE(control<QLineEdit>("ebxWeight")->text(), QString("1"));
        QCOMPARE(control<QLineEdit>("ebxCharge")->text(), QString("7.000"));
        QVERIFY(form().tmrMain->isActive());
        QCOMPARE(form().ticTrayIcon->icon().cacheKey(), form().ImageList1[0].cacheKey());

        // With an origin the engine rates (with no tables of its own here: nothing), the
        // results are shown, the timer is on again.
        control<QLineEdit>("ebxPostalFrom")->setText("k1a0b1");
        boxes_.clear();
        QTest::mouseClick(control<QPushButton>("btnRateIt"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>("ebxPostalFrom")->text(), QString("K1A0B1"));
        QVERIFY(errorBoxes().empty());
        QCOMPARE(control<QLineEdit>("ebxCharge")->text(), QString("0.000"));
        QCOMPARE(control<QLineEdit>("ebxZone")->text(), QString("0"));
        QVERIFY(form().tmrMain->isActive());
    }

    // Only what the rating changes comes back to the page; a box it does not change keeps
    // every character typed, those the Windows code page lacks included.
    void rateItLeavesEveryOtherTextAsTyped() {
        struct Box {
            const char* name;
            QString typed, after;
        };
        const Box boxes[] = {
            {"ebxPostalFrom", QString::fromUtf8("k1a0b1ł"), QString::fromUtf8("K1A0B1ł")},
            {"ebxPostalTo", QString::fromUtf8("#ab12 Ωx"), QString::fromUtf8("#AB12 ΩX")},
            {"ebxCity", QString::fromUtf8("Łódź"), QString::fromUtf8("Łódź")},
            {"ebxCountryCode", QString::fromUtf8("pl"), QString::fromUtf8("pl")},
            {"ebxServiceLvl", QString::fromUtf8("٣"), QString::fromUtf8("٣")},
            {"ebxServiceCode", QString::fromUtf8("東京"), QString::fromUtf8("東京")},
        };
        for (const Box& b : boxes) control<QLineEdit>(b.name)->setText(b.typed);
        control<QComboBox>("cbxBillOpt")->setEditText(QString::fromUtf8("f/c€😀"));
        QTest::mouseClick(control<QPushButton>("btnRateIt"), Qt::LeftButton);
        QVERIFY(errorBoxes().empty());
        for (const Box& b : boxes) QCOMPARE(control<QLineEdit>(b.name)->text(), b.after);
        QCOMPARE(control<QComboBox>("cbxBillOpt")->currentText(), QString::fromUtf8("F/C€😀"));
        QCOMPARE(control<QLineEdit>("ebxWeight")->text(), QString("1"));
        QCOMPARE(control<QLineEdit>("ebxCharge")->text(), QString("0.000"));
    }

    void rateItWhileBusyOnlySaysSo() {
        form().setTimerEnabled(false);
        control<QLineEdit>("ebxPostalFrom")->setText("k1a0b1");
        boxes_.clear();
        QTest::mouseClick(control<QPushButton>("btnRateIt"), Qt::LeftButton);
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0].text,
                 std::string("System busy 'background' processing!\n\nPlease wait and retry..."));
        QCOMPARE(control<QLineEdit>("ebxPostalFrom")->text(), QString("k1a0b1"));
        QVERIFY(!form().tmrMain->isActive());
    }

    // ---------------------------------------------------------------- the shell side

    void statusGoesToTheSetupPage() {
        form().setStatus("Rating line 10");
        QCOMPARE(control<QLabel>("lblStatus")->text(), QString("Rating line 10"));
        form().setStatus("Ville \xE9loign\xE9");   // table text, Windows-1252
        QCOMPARE(control<QLabel>("lblStatus")->text(), QString::fromUtf8("Ville éloigné"));
    }

    void pumpingIsLimitedToAFewDozenTimesASecond() {
        int handled = 0;
        auto post = [&] {
            QMetaObject::invokeMethod(&form(), [&] { ++handled; }, Qt::QueuedConnection);
        };
        QTest::qWait(60);
        post();
        form().pumpEvents();
        QCOMPARE(handled, 1);
        QElapsedTimer since;
        since.start();
        post();
        form().pumpEvents();   // right after the last one: skipped
        if (since.elapsed() < 30) QCOMPARE(handled, 1);   // unless the machine stalled
        QTest::qSleep(60);
        form().pumpEvents();
        QCOMPARE(handled, 2);
    }

    void timerSwitchedOnAgainKeepsItsInterval() {
        auto* timer = control<QTimer>("tmrMain");
        const int before = timer->remainingTime();
        QTest::qSleep(30);
        form().setTimerEnabled(true);   // already on: not restarted
        QVERIFY(timer->remainingTime() <= before);
        form().setTimerEnabled(false);
        QVERIFY(!form().timerEnabled());
        form().setTimerEnabled(true);
        QVERIFY(form().timerEnabled());
    }
};

QTEST_MAIN(MainRateFormTest)
#include "MainRateFormTest.moc"
