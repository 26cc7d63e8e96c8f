// The "Process Input" page of the window on the offscreen platform: its controls, defaults
// and the wiring of each event to the system's upload operations.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "window/MainRateForm.h"
#include "support/TestHome.h"

using testsupport::TestHome;

// Hooks set in initTestCase stand in for message boxes, the tray check and the file dialog: boxes_
// records each box as caption|text, chosen_ is what the next dialog returns, and dialogStart_ the
// folder it opened in.
class UploadPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> home_;
    std::unique_ptr<TMainRateForm> form_;
    std::vector<std::string> boxes_;
    QStringList chosen_;
    QString dialogStart_;

    // A missing control stops the whole run with qFatal instead of leaving a null pointer to
    // dereference.
    template <class W>
    W* control(const char* name) {
        W* w = form_->findChild<W*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }
    QListWidget* list() { return control<QListWidget>("mmoUploadFile"); }
    // Each row reads group, cost and rate letters, an underscore and the file name: NMR_a.txt is
    // None, Marginal, rated; a blank stands for an unset cost, and _ in the third place for no
    // rating.
    QStringList entries() {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i) texts << list()->item(i)->text();
        return texts;
    }
    // One selection change, as a click or a shift-click makes.
    void select(std::initializer_list<int> rows) {
        // All rows go into one selection applied with ClearAndSelect, so the list sees a single
        // change, as from one click, instead of one change per row.
        QItemSelection selection;
        for (int row : rows) {
            const QModelIndex index = list()->model()->index(row, 0);
            selection.select(index, index);
        }
        list()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // Writes the file under the test home and returns its absolute path as the dialog would.
    QString file(const std::string& rel, const std::string& content = "bid") {
        home_->write(rel, content);
        return QString::fromStdString(home_->path(rel));
    }
    void click(const char* name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    // The fake dialog returns chosen_, so it must be set before Load is clicked.
    void browse(const QStringList& files) {
        chosen_ = files;
        click("btnLoad");
    }

private slots:
    // The hooks are static members of TMainRateForm, set once for the whole run; capturing this
    // holds because the test object outlives every test.
    void initTestCase() {
        TMainRateForm::BoxHook = [this](const std::string& caption, const std::string& text,
                                        BoxIcon) { boxes_.push_back(caption + "|" + text); };
        TMainRateForm::TrayAvailable = [] { return true; };
        TMainRateForm::FilesDialogHook = [this](const QString& start) {
            dialogStart_ = start;
            return chosen_;
        };
    }

    // The ini and the engine exist before the form is built; boxes_ is cleared after the
    // construction, so boxes shown while building do not count.
    void init() {
        home_ = std::make_unique<TestHome>();
        home_->write("TSBids.Ini", "[Settings]\r\nInputDir=" + home_->path("input") + "\r\n");
        home_->write("input/.keep", "");
        home_->installEngine(RATOR_LIB);   // without an engine the timer stays off
        form_ = std::make_unique<TMainRateForm>(home_->dir());
        boxes_.clear();
    }

    // The form goes first, while the folder it was built on still exists.
    void cleanup() {
        form_.reset();
        home_.reset();
    }

    // Group None is button 2, no cost button is checked (-1) and rating is on; a fixed-pitch font
    // keeps the three-letter columns of the entries lined up.
    void startsWithNoneNoCostModelAndRating() {
        auto* groups = control<QButtonGroup>("rbgGroupByItems");
        auto* costs = control<QButtonGroup>("rbgCostByItems");
        QCOMPARE(groups->checkedId(), 2);
        QCOMPARE(groups->button(0)->text(), QString("Date"));
        QCOMPARE(groups->button(1)->text(), QString("Location"));
        QCOMPARE(groups->button(2)->text(), QString("None"));
        QCOMPARE(costs->checkedId(), -1);
        QCOMPARE(costs->button(0)->text(), QString("Historic"));
        QCOMPARE(costs->button(1)->text(), QString("Marginal"));
        QCOMPARE(costs->button(2)->text(), QString("Future"));
        QCOMPARE(costs->button(3)->text(), QString("All"));
        QVERIFY(control<QCheckBox>("chbRateFile")->isChecked());
        QVERIFY(control<QLineEdit>("ebxMth")->text().isEmpty());
        QCOMPARE(list()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(list()->font().fixedPitch());
        QCOMPARE(list()->count(), 0);
    }

    // The wildcard path is not listed, leaving two entries and two UploadPaths. The dialog first
    // opens at the home folder, then at the folder of the last file chosen; a cancelled dialog
    // adds nothing, and it opened in more, the folder of the previous choice.
    void browseListsTheChosenFilesWithTheCurrentLetters() {
        browse({file("bids/a.txt"), file("bids/b c.txt"), QString::fromStdString(home_->path("bids/*.txt"))});
        QCOMPARE(dialogStart_, QString::fromStdString(home_->dir()));
        QCOMPARE(entries(), (QStringList{"N R_a.txt", "N R_b c.txt"}));
        QCOMPARE(form_->system().UploadPaths.size(), size_t(2));

        browse({file("more/Qu\xc3\xa9" "bec.csv")});
        QCOMPARE(dialogStart_, QString::fromStdString(home_->path("bids")));
        QCOMPARE(entries().last(), QString("N R_Qu\u00e9bec.csv"));
        browse({});   // a cancelled dialog
        QCOMPARE(list()->count(), 3);
        QCOMPARE(dialogStart_, QString::fromStdString(home_->path("more")));
    }

    // A cost applies only to the selected rows, 0 and 2; then, with row 2 alone selected, Date and
    // the cleared rate box change c only.
    void optionsApplyToTheSelectionAndClickingShowsThem() {
        browse({file("a.txt"), file("b.txt"), file("c.txt")});
        select({0, 2});
        QTest::mouseClick(control<QRadioButton>("rbgCostBy1"), Qt::LeftButton);   // Marginal
        QCOMPARE(entries(), (QStringList{"NMR_a.txt", "N R_b.txt", "NMR_c.txt"}));
        QVERIFY(list()->item(0)->isSelected() && list()->item(2)->isSelected());

        select({2});
        QTest::mouseClick(control<QRadioButton>("rbgGroupBy0"), Qt::LeftButton);  // Date
        click("chbRateFile");
        QCOMPARE(entries(), (QStringList{"NMR_a.txt", "N R_b.txt", "DM__c.txt"}));

        // Showing the entries' options (the last one's, with two selected) writes nothing
        // back into either of them while the controls change one by one.
        select({0, 1});
        // These show b's options, the last selected row's; UpdatingOptions is false again once
        // showing them is over.
        QCOMPARE(control<QButtonGroup>("rbgGroupByItems")->checkedId(), 2);
        QCOMPARE(control<QButtonGroup>("rbgCostByItems")->checkedId(), -1);
        QVERIFY(control<QCheckBox>("chbRateFile")->isChecked());
        QCOMPARE(entries(), (QStringList{"NMR_a.txt", "N R_b.txt", "DM__c.txt"}));
        QVERIFY(!form_->system().UpdatingOptions);

        // Clear empties the list and the month, and leaves the options.
        control<QLineEdit>("ebxMth")->setText("0312");
        click("btnClear");
        QCOMPARE(list()->count(), 0);
        QVERIFY(form_->system().UploadPaths.empty());
        QVERIFY(control<QLineEdit>("ebxMth")->text().isEmpty());
        QCOMPARE(control<QButtonGroup>("rbgGroupByItems")->checkedId(), 2);
        QVERIFY(control<QCheckBox>("chbRateFile")->isChecked());
    }

    QString statusLine() { return form_->findChild<QLabel*>("lblStatusLine")->text(); }

    // The window must be shown and active for hasFocus to hold; focus is put on Upload first so
    // that its move to the month is seen. 1399 has month 13.
    void invalidMonthSaysSoAndPutsTheFocusOnIt() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTest::mouseClick(control<QRadioButton>("rbgCostBy0"), Qt::LeftButton);
        browse({file("a.txt")});
        control<QLineEdit>("ebxMth")->setText("1399");
        control<QPushButton>("btnUpload")->setFocus();
        click("btnUpload");
        // Said in the status line: no box that would hold the job cycle while it is open.
        QVERIFY(boxes_.empty());
        QVERIFY2(statusLine().startsWith("Mth - MMYY is not a valid month"), qPrintable(statusLine()));
        QVERIFY2(statusLine().contains("nothing uploaded"), qPrintable(statusLine()));
        QVERIFY(control<QLineEdit>("ebxMth")->hasFocus());
        QCOMPARE(list()->count(), 1);
        QVERIFY(home_->exists("a.txt"));
        QVERIFY(control<QTimer>("tmrMain")->isActive());
    }

    // NOCOST.TXT is listed before any cost is chosen, so its entry has none; Future then applies
    // to the files browsed after it. Only complete entries move, and the month stays for the next
    // upload.
    void uploadMovesCompleteEntriesAndKeepsTheOthers() {
        browse({file("bids/NOCOST.TXT", "n")});
        QTest::mouseClick(control<QRadioButton>("rbgCostBy2"), Qt::LeftButton);   // Future
        browse({file("bids/ACME.TXT", "a"), file("bids/my bid.v2.csv", "m")});
        control<QLineEdit>("ebxMth")->setText("1299");
        click("btnUpload");
        QVERIFY(boxes_.empty());
        QCOMPARE(entries(), QStringList{"N R_NOCOST.TXT"});
        QVERIFY(form_->system().UploadPaths ==
                std::vector<std::string>{home_->path("bids/NOCOST.TXT")});
        QVERIFY(home_->read("input/ACME_1299_NFR.TXT") == "a");
        QVERIFY(home_->read("input/my bid.v2_1299_NFR.csv") == "m");
        QVERIFY(home_->exists("bids/NOCOST.TXT"));
        QVERIFY(control<QTimer>("tmrMain")->isActive());
        QCOMPARE(control<QLineEdit>("ebxMth")->text(), QString("1299"));

        std::vector<std::string> jobs = form_->system().ScanInputFolder();
        std::sort(jobs.begin(), jobs.end());
        QVERIFY(jobs == (std::vector<std::string>{"ACME_1299_NFR.TXT", "MY BID.V2_1299_NFR.CSV"}));
        const QString line = statusLine();
        QVERIFY2(line.startsWith("NOCOST.TXT: Cost Model not set, NOT Uploaded!"),
                 qPrintable(line));
        QVERIFY2(line.contains("2 files uploaded: moved into the input folder " +
                               QString::fromStdString(home_->path("input"))),
                 qPrintable(line));
    }

    // "All" gives the letter A, which the job name carries and the cycle takes as all three.
    void allCostModelsIsTheLetterA() {
        // With nothing selected, a cost only sets the letter for files browsed next, so ALL.TXT is
        // listed as NAR.
        control<QRadioButton>("rbgCostBy3")->click();
        browse({file("bids/ALL.TXT", "x")});
        QCOMPARE(entries(), QStringList{"NAR_ALL.TXT"});
        select({0});
        // Historic and then All again are applied to the selected entry; after clearSelection,
        // Marginal changes no entry, so selecting it shows All (id 3).
        control<QRadioButton>("rbgCostBy0")->click();
        QCOMPARE(entries(), QStringList{"NHR_ALL.TXT"});
        control<QRadioButton>("rbgCostBy3")->click();
        list()->clearSelection();
        control<QRadioButton>("rbgCostBy1")->click();
        select({0});   // clicking the entry shows its options: All again
        QCOMPARE(control<QButtonGroup>("rbgCostByItems")->checkedId(), 3);
        control<QLineEdit>("ebxMth")->setText("0127");
        click("btnUpload");
        QVERIFY(home_->read("input/ALL_0127_NAR.TXT") == "x");
        QVERIFY(form_->system().ScanInputFolder() == std::vector<std::string>{"ALL_0127_NAR.TXT"});
    }

    // A name the job cycle could not take is refused with the character it holds, in the
    // status line; no box is shown, the good file of the same upload is in the input folder
    // at once and the timer runs on, so the next cycle takes it.
    void aRefusedNameHoldsNoJob() {
        // Historic is chosen first so that both files have complete options and the comma alone
        // decides which is refused.
        QTest::mouseClick(control<QRadioButton>("rbgCostBy0"), Qt::LeftButton);
        browse({file("bids/A,B.TXT", "comma"), file("bids/GOOD.TXT", "good")});
        control<QLineEdit>("ebxMth")->setText("1226");
        click("btnUpload");
        QVERIFY(boxes_.empty());
        QVERIFY(home_->read("input/GOOD_1226_NHR.TXT") == "good");
        QVERIFY(home_->exists("bids/A,B.TXT"));
        QVERIFY(control<QTimer>("tmrMain")->isActive());
        const QString line = statusLine();
        QVERIFY2(line.startsWith("A,B.TXT: the job name holds a comma, NOT Uploaded!"), qPrintable(line));
        QVERIFY2(line.contains("1 file uploaded: moved into the input folder"), qPrintable(line));
        // The refused entry stays in the list with its options.
        QCOMPARE(entries(), QStringList{"NHR_A,B.TXT"});
    }
};

// QTEST_MAIN builds the application and runs each private slot as a test, with init and cleanup
// around each; the moc include below is needed because Q_OBJECT is declared in this .cpp.
QTEST_MAIN(UploadPageTest)
#include "UploadPageTest.moc"
