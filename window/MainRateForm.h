#pragma once
// TMainRateForm: the main window. Three pages, the File menu, the tray icon and the 10-second
// timer. It shows, collects and forwards: every operation is TBidSystem's, reached through
// the handlers named after their controls.
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BidSystem.h"
#include "core/Session.h"
#include "core/Shell.h"
#include "core/StatusLine.h"
#include "core/Upload.h"
#include "results/ResultsListing.h"

class QAction;
class QButtonGroup;
class QChartView;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;
class QUrl;
class QVBoxLayout;
class QSplitter;

class TMainRateForm : public QMainWindow, public IShell {
    Q_OBJECT
public:
    explicit TMainRateForm(const std::string& exeDir, QWidget* parent = nullptr);
    ~TMainRateForm() override;

    TBidSystem& system() { return *system_; }
    core::Session& session() { return *session_; }
    // True once the window has really closed (not merely hidden into the tray).
    bool Closed() const { return closed_; }

    // ---- what the processing needs of a window
    void setStatus(const std::string& text) override;
    void pumpEvents() override;
    bool timerEnabled() const override;
    void setTimerEnabled(bool on) override;
    void setTrayImage(int index) override;
    void setTrayHint(const std::string& hint) override;
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override;
    void showError(const std::string& text) override;
    void closeMain() override;
    void settingsLoaded() override;
    void jobFinished(const std::string& jobFile, bool delivered) override;

    // ---- seams for tests; set before the window is made. Message boxes (the error box
    // included) go to BoxHook instead of a modal box when it is set; TrayAvailable answers
    // whether a system tray is there; FolderDialogHook stands in for the folder dialog
    // (an empty answer is a cancelled dialog), FilesDialogHook for the file dialog of
    // "&Browse" (the files chosen; none for a cancelled dialog).
    using BoxHookFn = std::function<void(const std::string& caption, const std::string& text,
                                         BoxIcon icon)>;
    static BoxHookFn BoxHook;
    static std::function<bool()> TrayAvailable;
    static std::function<QString(const QString& startFolder)> FolderDialogHook;
    static std::function<QStringList(const QString& startFolder)> FilesDialogHook;
    // Opens a workbook in the desktop's spreadsheet program (QDesktopServices by default).
    static std::function<bool(const QUrl&)> OpenUrlHook;
    // Stands in for the save dialog of the Results page's export (an empty answer cancels).
    static std::function<QString(const QString& startPath)> SaveDialogHook;
    // The results' own window while it is open (its size is kept in windowSettingsPath()).
    QWidget* resultsWindow() const { return resultsWindow_; }
    QString windowSettingsPath() const;

    static const char* const kCaption;
    static const char* const kTrayHint;
    static const char* const kBusyHint;

    // ---- components
    QTabWidget* PageControl1 = nullptr;
    QSystemTrayIcon* ticTrayIcon = nullptr;
    QMenu* pumTrayMenu = nullptr;
    QAction* pumClose = nullptr;
    QAction* pumRestore = nullptr;
    QMenu* mmuFile = nullptr;
    QAction* mmuClose = nullptr;
    QTimer* tmrMain = nullptr;
    std::array<QIcon, 2> ImageList1;   // 0 idle, 1 busy

    // ---- "Process Input"
    QListWidget* mmoUploadFile = nullptr;
    QPushButton* btnLoad = nullptr;
    QPushButton* btnClear = nullptr;
    QGroupBox* rbgGroupBy = nullptr;
    QButtonGroup* rbgGroupByItems = nullptr;   // ids 0..2: Date, Location, None
    QGroupBox* rbgCostBy = nullptr;
    QButtonGroup* rbgCostByItems = nullptr;    // ids 0..3: Historic, Marginal, Future, All
    QCheckBox* chbRateFile = nullptr;
    QLineEdit* ebxMth = nullptr;
    QPushButton* btnUpload = nullptr;

    // ---- "Setup"
    QLineEdit* ebxInputDir = nullptr;
    QPushButton* btnInDir = nullptr;
    QLineEdit* ebxOutputDir = nullptr;
    QPushButton* btnOutDir = nullptr;
    QLineEdit* ebxVTMax = nullptr;
    QLineEdit* ebxHistorical = nullptr;
    QLineEdit* ebxMarginal = nullptr;
    QLineEdit* ebxFuture = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lblSaveNote = nullptr;   // what the last save had to add (a job running keeps its settings)
    QLabel* lblStatus = nullptr;
    QLabel* lblLogPath = nullptr;    // where the log is written

    // ---- "Rating Tester"
    QFrame* Bevel2 = nullptr;
    QLineEdit* ebxPostalFrom = nullptr;
    QLineEdit* ebxPostalTo = nullptr;
    QLineEdit* ebxCity = nullptr;
    QLineEdit* ebxCountryCode = nullptr;
    QComboBox* cbxBillOpt = nullptr;
    QLineEdit* ebxServiceLvl = nullptr;
    QLineEdit* ebxServiceCode = nullptr;
    QLabel* LblWeight = nullptr;
    QLineEdit* ebxWeight = nullptr;
    QCheckBox* chbLetter = nullptr;
    QLineEdit* ebxCharge = nullptr;
    QLineEdit* ebxAddCharge = nullptr;
    QLineEdit* ebxExtAreaSurChg = nullptr;
    QLineEdit* ebxZone = nullptr;
    QPushButton* btnRateIt = nullptr;

    // ---- "Results"
    QTableWidget* grdResults = nullptr;      // one row per job and cost model
    QLabel* lblResultsNote = nullptr;
    QChartView* chtResults = nullptr;
    QPushButton* btnOpenWorkbook = nullptr;
    QPushButton* btnRefreshResults = nullptr;
    QPushButton* btnExportResults = nullptr;   // the table as CSV
    QPushButton* btnResultsWindow = nullptr;   // the page in a window of its own
    QLabel* lblResultsAway = nullptr;          // on the page while it is in its own window

    // ---- the foot of the window, on every page
    QLabel* lblStatusLine = nullptr;

public slots:
    void FormActivate();
    void btnLoadClick();
    void btnClearClick();
    void mmoUploadFileClick();
    void chbRateFileClick();
    void btnUploadClick();
    void tmrMainTimer();
    void ticTrayIconDblClick();
    void pumRestoreClick();
    void pumCloseClick();
    void mmuCloseClick();
    void btnDirClick();
    void btnSaveClick();
    void btnCancelClick();
    void chbLetterClick();
    void btnRateItClick();
    void ResultsRefresh();
    void grdResultsSelect();
    void btnOpenWorkbookClick();
    void btnExportResultsClick();
    void btnResultsWindowClick();

signals:
    void mainClosed();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenusAndTray();
    QWidget* buildUploadPage();
    // The upload page's controls as texts and choices, and back.
    UploadPage readUploadPage() const;
    void showUploadList(const UploadPage& page);
    void showUploadOptions(const UploadPage& page);
    QWidget* buildSetupPage();
    QWidget* buildTesterPage();
    QWidget* buildResultsPage();
    void drawResultsChart(const results::DeliveredJob* job);
    void showStatusLine();
    void showLogPath();
    // Runs a handler's work; an error that escapes it is shown in the error box.
    void guarded(const std::function<void()>& work);
    // With no tray to hide into, the window only minimises so it can never be lost.
    void hideIntoTray();
    bool trayAvailable() const;
    void showFromTray();
    bool closeDeferred() const;
    // Runs one of our own modal windows (a dialog, a message box). The re-activation that
    // follows it, whenever the window system delivers it, is not a new activation.
    void runOwnModal(const std::function<void()>& modal);

    // The core's job status into the status line and the tray icon's tooltip; called on the
    // cycle's thread, which is the window's.
    class ProgressShown : public core::JobListener {
    public:
        explicit ProgressShown(TMainRateForm& form) : form_(form) {}
        void progress(const core::JobStatus& status) override;
    private:
        TMainRateForm& form_;
    };
    void showTrayHint();

    std::unique_ptr<core::Session> session_;
    std::unique_ptr<ProgressShown> progressShown_;
    std::string runningJob_;             // the job the last progress named
    std::string trayHint_ = kTrayHint;   // the tooltip's first line (the progress follows it)
    TBidSystem* system_ = nullptr;   // the session's main window state
    // The entries of mmoUploadFile as the system has them (file names are bytes; the list
    // shows them decoded).
    std::vector<std::string> uploadEntries_;
    QElapsedTimer lastPump_;
    bool reallyClosing_ = false;
    bool backFromOwnWindow_ = false;
    int ownModalsOpen_ = 0;
    bool modalFromActiveWindow_ = false;
    bool returningFromOwnModal_ = false;
    bool closed_ = false;
    StatusLineState statusLine_;
    std::vector<results::DeliveredJob> deliveredJobs_;
    std::vector<std::pair<size_t, int>> resultRows_;   // per listed row: job, model (-1: none)
    // The listed row a row of grdResults shows (the table may be sorted); -1 for none.
    int resultRowAt(int tableRow) const;
    // A job's target operating ratio, read once per delivered job.
    std::optional<double> targetOf(const results::DeliveredJob& job);
    std::map<std::string, std::optional<double>> targets_;
    QVBoxLayout* resultsPageLayout_ = nullptr;
    QWidget* resultsBody_ = nullptr;
    QSplitter* resultsSplitter_ = nullptr;
    QWidget* resultsWindow_ = nullptr;
};
