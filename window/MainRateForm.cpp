// The main window: its components, the IShell side, the tray icon and the close rules.
// The pages are built in UploadPage.cpp, SetupPage.cpp, RatingTesterPage.cpp and ResultsPage.cpp.
#include "window/MainRateForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <exception>

#include "window/CloseSignals.h"
#include "window/ShownText.h"
#include "window/TrayImages.h"

const char* const TMainRateForm::kCaption = "Qelt     MIRX  v 2012.1.1";
const char* const TMainRateForm::kTrayHint = "Tessaly Bid System";
const char* const TMainRateForm::kBusyHint =
    "Sorry, I'm currently busy, when the book closes I will too!";

TMainRateForm::BoxHookFn TMainRateForm::BoxHook;
std::function<bool()> TMainRateForm::TrayAvailable;
std::function<QString(const QString&)> TMainRateForm::FolderDialogHook;
std::function<QStringList(const QString&)> TMainRateForm::FilesDialogHook;

namespace {

const char* const kAppTitle = "Tessaly System";
// The job cycle pumps events often; more than this many times a second only costs time.
const int kPumpIntervalMs = 40;

QMessageBox::Icon boxIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information: return QMessageBox::Information;
        case BoxIcon::Warning: return QMessageBox::Warning;
        case BoxIcon::Error: return QMessageBox::Critical;
        case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

TMainRateForm::TMainRateForm(const std::string& exeDir, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint) {
    setObjectName("MainRateForm");
    setWindowTitle(kCaption);
    ImageList1 = MakeTrayImages();
    setWindowIcon(ImageList1[0]);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->addTab(buildUploadPage(), "Process Input");
    PageControl1->addTab(buildSetupPage(), "Setup");
    PageControl1->addTab(buildTesterPage(), "Rating Tester");
    PageControl1->addTab(buildResultsPage(), "Results");
    setCentralWidget(PageControl1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget* page = PageControl1->widget(index); page && page->objectName() == "tabResults")
            ResultsRefresh();
    });

    lblStatusLine = new QLabel(this);
    lblStatusLine->setObjectName("lblStatusLine");
    lblStatusLine->setMinimumWidth(1);   // a long text is cut, the window keeps its size
    statusBar()->setObjectName("stbStatus");
    statusBar()->addWidget(lblStatusLine, 1);

    buildMenusAndTray();

    tmrMain = new QTimer(this);
    tmrMain->setObjectName("tmrMain");
    tmrMain->setInterval(10000);
    connect(tmrMain, &QTimer::timeout, this, &TMainRateForm::tmrMainTimer);

    // From here on SIGTERM and SIGINT close the program as "&Close" of the File menu does.
    connect(new CloseSignals(this), &CloseSignals::closeAsked, this,
            &TMainRateForm::mmuCloseClick);

    // Start-up may show message boxes; the window is not on screen yet, so they stand alone.
    session_ = std::make_unique<core::Session>(*this, exeDir);
    system_ = &session_->System();
    progressShown_ = std::make_unique<ProgressShown>(*this);
    session_->AddListener(progressShown_.get());
    guarded([this] { session_->Open(); });
    if (system_->Started()) settingsLoaded();
    showLogPath();
    PageControl1->setCurrentIndex(0);
    ticTrayIcon->show();
}

TMainRateForm::~TMainRateForm() {
    // The lists, the engine, the data handle and last the log, while the timer still exists.
    guarded([this] { session_->Close(); });
    session_->RemoveListener(progressShown_.get());
    system_ = nullptr;
    session_.reset();
}

void TMainRateForm::buildMenusAndTray() {
    QMenuBar* mmuMainMenu = menuBar();
    mmuMainMenu->setObjectName("mmuMainMenu");
    mmuFile = mmuMainMenu->addMenu("&File");
    mmuFile->setObjectName("mmuFile");
    mmuClose = mmuFile->addAction("&Close");
    mmuClose->setObjectName("mmuClose");
    connect(mmuClose, &QAction::triggered, this, &TMainRateForm::mmuCloseClick);

    pumTrayMenu = new QMenu(this);
    pumTrayMenu->setObjectName("pumTrayMenu");
    pumClose = pumTrayMenu->addAction("&Close");
    pumClose->setObjectName("pumClose");
    pumRestore = pumTrayMenu->addAction("&Restore");
    pumRestore->setObjectName("pumRestore");
    connect(pumClose, &QAction::triggered, this, &TMainRateForm::pumCloseClick);
    connect(pumRestore, &QAction::triggered, this, &TMainRateForm::pumRestoreClick);

    ticTrayIcon = new QSystemTrayIcon(ImageList1[0], this);
    ticTrayIcon->setObjectName("ticTrayIcon");
    ticTrayIcon->setToolTip(kTrayHint);
    ticTrayIcon->setContextMenu(pumTrayMenu);
    connect(ticTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) ticTrayIconDblClick();
            });
}

void TMainRateForm::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        showError(e.what());
    } catch (...) {
        showError("Unknown error");
    }
}

// ---------------------------------------------------------------- the shell side

void TMainRateForm::setStatus(const std::string& text) {
    lblStatus->setText(MessageToShown(text));
    statusLine_.status = text;
    showStatusLine();
}

void TMainRateForm::showStatusLine() {
    const QString text = MessageToShown(StatusLineText(statusLine_));
    lblStatusLine->setText(text);
    lblStatusLine->setToolTip(text);
}

void TMainRateForm::jobFinished(const std::string& jobFile, bool delivered) {
    statusLine_.lastJob = jobFile;
    statusLine_.lastJobDelivered = delivered;
    statusLine_.lastJobAt = std::time(nullptr);
    statusLine_.notice.clear();
    showStatusLine();
    ResultsRefresh();
}

void TMainRateForm::pumpEvents() {
    if (lastPump_.isValid() && lastPump_.elapsed() < kPumpIntervalMs) return;
    QCoreApplication::processEvents();
    lastPump_.restart();
}

bool TMainRateForm::timerEnabled() const {
    return tmrMain->isActive();
}

void TMainRateForm::setTimerEnabled(bool on) {
    // Switching an enabled timer on again does not restart its interval. Without the rating
    // engine the timer stays off, whoever switches it back on.
    if (!on)
        tmrMain->stop();
    else if (!tmrMain->isActive() && !(system_ && system_->JobsHeld()))
        tmrMain->start();
}

void TMainRateForm::setTrayImage(int index) {
    if (index < 0 || index >= static_cast<int>(ImageList1.size())) return;
    ticTrayIcon->setIcon(ImageList1[static_cast<size_t>(index)]);
    statusLine_.busy = index == 1;   // the busy image is shown while a cycle has jobs
    showStatusLine();
}

void TMainRateForm::setTrayHint(const std::string& hint) {
    trayHint_ = hint;
    showTrayHint();
}

void TMainRateForm::showTrayHint() {
    const std::string& progress = statusLine_.progress;
    ticTrayIcon->setToolTip(MessageToShown(progress.empty() ? trayHint_ : trayHint_ + "\n" + progress));
}

void TMainRateForm::ProgressShown::progress(const core::JobStatus& status) {
    const std::string text = ProgressText(status);
    if (text == form_.statusLine_.progress) return;
    // A new job: what the window said of its last action is over.
    if (!status.job.empty() && form_.runningJob_ != status.job) form_.statusLine_.notice.clear();
    form_.runningJob_ = status.job;
    form_.statusLine_.progress = text;
    form_.showStatusLine();
    form_.showTrayHint();
}

void TMainRateForm::messageBox(const std::string& caption, const std::string& text,
                               BoxIcon icon) {
    if (BoxHook) {
        BoxHook(caption, text, icon);
        return;
    }
    QMessageBox box(boxIcon(icon), MessageToShown(caption), MessageToShown(text),
                    QMessageBox::Ok, isVisible() ? this : nullptr);
    runOwnModal([&box] { box.exec(); });
}

void TMainRateForm::showError(const std::string& text) {
    messageBox(kAppTitle, text, BoxIcon::Error);
}

void TMainRateForm::closeMain() {
    if (closed_) return;
    tmrMain->stop();   // no cycle may start in a box still shown on the way out
    reallyClosing_ = true;
    close();
    closed_ = true;
    ticTrayIcon->hide();
    emit mainClosed();
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- window events

// Coming back from one of our own dialogs or message boxes is not a new activation of the
// window: a folder just picked in the folder dialog must survive it. Qt's own windows are
// recognised as the next active window; a platform's native dialog is not a Qt window, and
// its activations come in whatever order the desktop sends them, so runOwnModal marks
// the whole stretch from opening the dialog to the window's next activation.
bool TMainRateForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate) {
        const QWidget* next = QApplication::activeWindow();
        backFromOwnWindow_ = next && next != this;
    } else if (e->type() == QEvent::WindowActivate) {
        const bool own = backFromOwnWindow_ || ownModalsOpen_ > 0 || returningFromOwnModal_;
        if (!own) FormActivate();
        backFromOwnWindow_ = false;
        if (ownModalsOpen_ == 0) returningFromOwnModal_ = false;
    }
    return QMainWindow::event(e);
}

void TMainRateForm::runOwnModal(const std::function<void()>& modal) {
    // Only a modal opened from the active window gives the activation back to it; one shown
    // while the window is hidden or in the background does not.
    if (ownModalsOpen_++ == 0) modalFromActiveWindow_ = isActiveWindow();
    struct Done {
        TMainRateForm* form;
        ~Done() {
            // Still active: the window never lost the activation, or already has it back.
            if (--form->ownModalsOpen_ == 0)
                form->returningFromOwnModal_ =
                    form->modalFromActiveWindow_ && !form->isActiveWindow();
        }
    } done{this};
    modal();
}

void TMainRateForm::FormActivate() {
    if (!system_) return;
    ebxInputDir->setText(PathToShown(system_->InputDir));
    ebxOutputDir->setText(PathToShown(system_->OutputDir));
    showLogPath();
}

void TMainRateForm::closeEvent(QCloseEvent* event) {
    if (reallyClosing_) {
        event->accept();
        return;
    }
    // The close box, the system menu and Alt+F4 never end the program.
    event->ignore();
    hideIntoTray();
}

void TMainRateForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        isVisible()) {
        // Hiding inside the state change confuses some window managers: do it right after.
        if (trayAvailable()) QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) hide();
        });
    }
}

// Asked at the moment of use: a tray may come and go with the desktop session.
bool TMainRateForm::trayAvailable() const {
    return TrayAvailable ? TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainRateForm::hideIntoTray() {
    if (trayAvailable())
        hide();
    else
        showMinimized();   // nowhere to hide into: the window must stay reachable
}

void TMainRateForm::showFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainRateForm::ticTrayIconDblClick() {
    showFromTray();
}

void TMainRateForm::pumRestoreClick() {
    showFromTray();
}

// A close waits while the timer is off: a job cycle (or an upload) is running and its
// clean-up closes the window. Before start-up has finished, and without the rating engine,
// the timer was never on and nothing would ever carry out a deferred close, so the window
// closes at once.
bool TMainRateForm::closeDeferred() const {
    return !timerEnabled() && system_ && system_->Started() && !system_->JobsHeld();
}

void TMainRateForm::pumCloseClick() {
    if (!closeDeferred()) {
        closeMain();
        return;
    }
    setTrayHint(kBusyHint);
    system_->CloseRequested = true;
}

void TMainRateForm::mmuCloseClick() {
    if (!closeDeferred()) {
        closeMain();
        return;
    }
    system_->CloseRequested = true;
}

void TMainRateForm::tmrMainTimer() {
    guarded([this] { session_->RunCycle(); });
}
