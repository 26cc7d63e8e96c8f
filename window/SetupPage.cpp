// "Setup": the folders and cost-model settings, saved to and reloaded from the settings file.
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/MainRateForm.h"
#include "window/ShownText.h"

namespace {

// Makes a line edit parented to `parent`, which owns and deletes it. It is given an object name
// equal to the member it is stored in.
QLineEdit* edit(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

// Builds the Setup tab, from top to bottom: the directory rows, the maximum-records row, the three
// model boxes, Save and Cancel, and three word-wrapped labels. Its widgets are stored in members
// that settingsLoaded fills and btnSaveClick reads. The page is returned without a parent, so the
// caller must give it one or it is never deleted.
QWidget* TMainRateForm::buildSetupPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet3");
    auto* column = new QVBoxLayout(page);

    auto* folders = new QGroupBox("Directories", page);
    auto* grid = new QGridLayout(folders);
    ebxInputDir = edit(folders, "ebxInputDir");
    btnInDir = new QPushButton("...", folders);
    btnInDir->setObjectName("btnInDir");
    ebxOutputDir = edit(folders, "ebxOutputDir");
    btnOutDir = new QPushButton("...", folders);
    btnOutDir->setObjectName("btnOutDir");
    // Both folder buttons share one slot, and btnDirClick tells them apart by sender(). Each width
    // is the advance of "..." plus 16 px, e.g. an advance of 12 px gives 28 px.
    for (QPushButton* b : {btnInDir, btnOutDir}) {
        b->setFixedWidth(b->fontMetrics().horizontalAdvance("...") + 16);
        connect(b, &QPushButton::clicked, this, &TMainRateForm::btnDirClick);
    }
    auto* inLabel = new QLabel("Input", folders);
    inLabel->setBuddy(ebxInputDir);
    auto* outLabel = new QLabel("Output", folders);
    outLabel->setBuddy(ebxOutputDir);
    // The grid holds caption, box, button per row: row 0 for input, row 1 for output, with the box
    // in column 1.
    grid->addWidget(inLabel, 0, 0);
    grid->addWidget(ebxInputDir, 0, 1);
    grid->addWidget(btnInDir, 0, 2);
    grid->addWidget(outLabel, 1, 0);
    grid->addWidget(ebxOutputDir, 1, 1);
    grid->addWidget(btnOutDir, 1, 2);
    column->addWidget(folders);

    auto* vtRow = new QHBoxLayout;
    auto* vtLabel = new QLabel("Maximum Vantor Input Records", page);
    ebxVTMax = edit(page, "ebxVTMax");
    vtLabel->setBuddy(ebxVTMax);
    vtRow->addWidget(vtLabel);
    vtRow->addWidget(ebxVTMax);
    column->addLayout(vtRow);

    auto* models = new QGroupBox("Vantor Models", page);
    auto* modelGrid = new QGridLayout(models);
    ebxHistorical = edit(models, "ebxHistorical");
    ebxMarginal = edit(models, "ebxMarginal");
    ebxFuture = edit(models, "ebxFuture");
    // Captions and boxes are paired by index. Column i holds caption i in row 0 and box i in row
    // 1, so both arrays must match the loop's count of 3.
    const char* captions[] = {"Historical", "Marginal", "Future"};
    QLineEdit* boxes[] = {ebxHistorical, ebxMarginal, ebxFuture};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(captions[i], models);
        label->setBuddy(boxes[i]);
        modelGrid->addWidget(label, 0, i);
        modelGrid->addWidget(boxes[i], 1, i);
    }
    column->addWidget(models);

    auto* buttons = new QHBoxLayout;
    btnSave = new QPushButton("&Save", page);
    btnSave->setObjectName("btnSave");
    btnCancel = new QPushButton("&Cancel", page);
    btnCancel->setObjectName("btnCancel");
    connect(btnSave, &QPushButton::clicked, this, &TMainRateForm::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TMainRateForm::btnCancelClick);
    // Stretches on both sides centre the two buttons in their row.
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Holds the notice returned by a successful save; each save clears it first.
    lblSaveNote = new QLabel(page);
    lblSaveNote->setObjectName("lblSaveNote");
    lblSaveNote->setWordWrap(true);
    column->addWidget(lblSaveNote);

    lblLogPath = new QLabel(page);
    lblLogPath->setObjectName("lblLogPath");
    lblLogPath->setWordWrap(true);
    // Selectable so the log path can be copied out of the window.
    lblLogPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(lblLogPath);

    lblStatus = new QLabel(page);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    column->addWidget(lblStatus);
    // The last stretch keeps the groups at the top when the page is taller than they need.
    column->addStretch(1);
    return page;
}

// Copies the settings held in system_ into the boxes: folders through the file-system encoding,
// and the four numbers as decimal text. Cancel calls it after reloading, so the boxes then show
// the stored settings and unsaved edits are gone. system_ must be set.
void TMainRateForm::settingsLoaded() {
    const TBidSystem& s = *system_;
    ebxInputDir->setText(PathToShown(s.InputDir));
    ebxOutputDir->setText(PathToShown(s.OutputDir));
    ebxVTMax->setText(QString::number(s.VantorMaxInput));
    ebxHistorical->setText(QString::number(s.HistoricalModel));
    ebxMarginal->setText(QString::number(s.MarginalModel));
    ebxFuture->setText(QString::number(s.FutureModel));
    showLogPath();
}

void TMainRateForm::showLogPath() {
    const std::string path = session_ ? session_->LogPath() : std::string();
    // With no session, or a session whose LogPath is empty, the label says that no log is open.
    lblLogPath->setText(path.empty() ? QString("Log: none open") : "Log: " + PathToShown(path));
}

void TMainRateForm::btnDirClick() {
    // The output button fills the output box; any other sender, including none, fills the input
    // box. The box's current text is the dialog's starting folder.
    QLineEdit* box = sender() == btnOutDir ? ebxOutputDir : ebxInputDir;
    const QString start = box->text();
    QString folder;
    runOwnModal([&] {
        // When FolderDialogHook is set, its returned text replaces the dialog, and an empty result
        // counts as no choice.
        if (FolderDialogHook) {
            folder = FolderDialogHook(start);
            return;
        }
        QFileDialog dialog(this, "Select a folder", start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // A cancelled dialog or an empty selection leaves folder empty, and the check below then
        // changes nothing.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = dialog.selectedFiles().first();
    });
    if (folder.isEmpty()) return;
    // The folder is stored with '/' separators and one trailing '/', e.g. C:\Data becomes C:/Data/
    // while /srv/in/ stays as it is.
    folder = QDir::fromNativeSeparators(folder);
    if (!folder.endsWith('/')) folder += '/';
    box->setText(folder);   // nothing is saved until "&Save"
}

void TMainRateForm::btnSaveClick() {
    guarded([this] {
        SetupTexts texts;
        // All six boxes are passed as bytes: folders back through the file-system encoding, and
        // numbers as raw text for SaveSettings to check.
        texts.inputDir = ShownToPath(ebxInputDir->text());
        texts.outputDir = ShownToPath(ebxOutputDir->text());
        texts.vtMax = ebxVTMax->text().toStdString();
        texts.historical = ebxHistorical->text().toStdString();
        texts.marginal = ebxMarginal->text().toStdString();
        texts.future = ebxFuture->text().toStdString();
        std::string error, notice;
        // Cleared before saving so an old notice never stays beside a new error; on failure the
        // note stays empty.
        lblSaveNote->clear();
        if (!system_->SaveSettings(texts, error, notice))
            showError(error);
        else
            lblSaveNote->setText(QString::fromStdString(notice));
    });
}

void TMainRateForm::btnCancelClick() {
    guarded([this] {
        // Cancel drops edits by reloading the settings from the program's folder and refilling
        // every box from them.
        system_->LoadSettings(system_->ExeDir());
        settingsLoaded();
    });
}
