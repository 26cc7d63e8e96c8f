// "Process Input": the list of bid files to upload, their options and the bid's month.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "window/MainRateForm.h"
#include "window/ShownText.h"

namespace {

// A radio group of three columns: a titled box holding the items of one button group.
QGroupBox* radioGroup(QWidget* parent, const char* name, const QString& caption,
                      const QStringList& items, QButtonGroup*& group) {
    // The button group is parented to the box, so it is deleted with it. Each button's id is its
    // index in items, which checkedId and button(id) rely on, and all buttons share row 0, one
    // column each.
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    group = new QButtonGroup(box);
    group->setObjectName(QString(name) + "Items");
    auto* grid = new QGridLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], box);
        item->setObjectName(QString(name) + QString::number(i));
        group->addButton(item, i);
        grid->addWidget(item, 0, i);
    }
    return box;
}

}  // namespace

// Builds the Process Input tab: the file list with Browse and Clear, two radio groups, the
// rate-file check, the month box and Upload. The list's rows mirror uploadEntries_. Each handler
// below reads the page into an UploadPage, passes it to system_ and shows the page that comes
// back.
QWidget* TMainRateForm::buildUploadPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet1");
    auto* column = new QVBoxLayout(page);

    auto* top = new QHBoxLayout;
    auto* caption = new QLabel("File Name(s) to Upload", page);
    btnLoad = new QPushButton("&Browse", page);
    btnLoad->setObjectName("btnLoad");
    btnClear = new QPushButton("&Clear", page);
    btnClear->setObjectName("btnClear");
    top->addWidget(caption, 1);
    top->addWidget(btnLoad);
    top->addWidget(btnClear);
    column->addLayout(top);

    mmoUploadFile = new QListWidget(page);
    mmoUploadFile->setObjectName("mmoUploadFile");
    // Several rows can be selected at once, and readUploadPage records the selection row by row.
    mmoUploadFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont fixed("Courier New", 10);
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    // If no fixed-pitch face is found for the requested font, the system's fixed font at 10 points
    // is used instead.
    if (!QFontInfo(fixed).fixedPitch()) {
        fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSize(10);
    }
    mmoUploadFile->setFont(fixed);
    column->addWidget(mmoUploadFile, 1);

    rbgGroupBy = radioGroup(page, "rbgGroupBy", " Pick-up consolidated by ",
                            {"Date", "Location", "None"}, rbgGroupByItems);
    // Group-by starts on id 2 ("None"). The cost model starts with nothing checked, so its
    // checkedId is -1 until one is chosen.
    rbgGroupByItems->button(2)->setChecked(true);
    column->addWidget(rbgGroupBy);

    rbgCostBy = radioGroup(page, "rbgCostBy", " Cost Model ", {"Historic", "Marginal", "Future", "All"},
                           rbgCostByItems);
    column->addWidget(rbgCostBy);

    auto* bottom = new QHBoxLayout;
    chbRateFile = new QCheckBox("Rate file as needed", page);
    chbRateFile->setObjectName("chbRateFile");
    chbRateFile->setChecked(true);
    auto* mthLabel = new QLabel("Mth - MMYY", page);
    ebxMth = new QLineEdit(page);
    ebxMth->setObjectName("ebxMth");
    // Wide enough for six digits plus 16 px of frame.
    ebxMth->setFixedWidth(ebxMth->fontMetrics().horizontalAdvance("000000") + 16);
    mthLabel->setBuddy(ebxMth);
    btnUpload = new QPushButton("&Upload", page);
    btnUpload->setObjectName("btnUpload");
    bottom->addWidget(chbRateFile);
    bottom->addStretch(1);
    bottom->addWidget(mthLabel);
    bottom->addWidget(ebxMth);
    bottom->addWidget(btnUpload);
    column->addLayout(bottom);

    connect(btnLoad, &QPushButton::clicked, this, &TMainRateForm::btnLoadClick);
    connect(btnClear, &QPushButton::clicked, this, &TMainRateForm::btnClearClick);
    // Any selection change runs mmoUploadFileClick, except while showUploadList blocks the list's
    // signals.
    connect(mmoUploadFile, &QListWidget::itemSelectionChanged, this,
            &TMainRateForm::mmoUploadFileClick);
    // One change event for the three option controls, also when they are set by the program
    // (UpdatingOptions keeps that from writing the options back).
    for (QButtonGroup* group : {rbgGroupByItems, rbgCostByItems})
        connect(group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
            // idToggled fires for both the button turned off and the one turned on; only the
            // checked one calls chbRateFileClick, so one change gives one call.
            if (checked) chbRateFileClick();
        });
    connect(chbRateFile, &QCheckBox::toggled, this, &TMainRateForm::chbRateFileClick);
    connect(btnUpload, &QPushButton::clicked, this, &TMainRateForm::btnUploadClick);
    return page;
}

UploadPage TMainRateForm::readUploadPage() const {
    UploadPage page;
    page.entries = uploadEntries_;
    // Entries come from uploadEntries_, not the row texts. Each entry gets a selected flag, which
    // is false where the list has no row for it.
    for (int i = 0; i < static_cast<int>(page.entries.size()); ++i) {
        const QListWidgetItem* item = mmoUploadFile->item(i);
        page.selected.push_back(item && item->isSelected());
    }
    // A group with nothing checked gives -1.
    page.groupBy = rbgGroupByItems->checkedId();
    page.costBy = rbgCostByItems->checkedId();
    page.rateFile = chbRateFile->isChecked();
    page.month = ShownToPath(ebxMth->text());
    page.refusalBoxes = false;   // said in the status line: no box holds the job cycle
    return page;
}

// The list shows the page's entries and selection; changing it is no click on it.
void TMainRateForm::showUploadList(const UploadPage& page) {
    // The blocker stops itemSelectionChanged while rows are rebuilt, so showing a result never
    // re-enters mmoUploadFileClick.
    const QSignalBlocker quiet(mmoUploadFile);
    uploadEntries_ = page.entries;
    const int count = static_cast<int>(page.entries.size());
    while (mmoUploadFile->count() > count) delete mmoUploadFile->takeItem(mmoUploadFile->count() - 1);
    for (int i = 0; i < count; ++i) {
        const QString text = PathToShown(page.entries[static_cast<size_t>(i)]);
        QListWidgetItem* item = mmoUploadFile->item(i);
        if (!item) {
            mmoUploadFile->addItem(text);
            item = mmoUploadFile->item(i);
        } else if (item->text() != text) {
            item->setText(text);
        }
        // Every row's selection is set from the page, so rows the page does not mark are
        // unselected.
        item->setSelected(page.isSelected(static_cast<size_t>(i)));
    }
}

// Sets the option controls; their change events come back through chbRateFileClick.
void TMainRateForm::showUploadOptions(const UploadPage& page) {
    for (QButtonGroup* group : {rbgGroupByItems, rbgCostByItems}) {
        const int id = group == rbgGroupByItems ? page.groupBy : page.costBy;
        // An id the group lacks, such as -1, unchecks the group rather than keeping the old
        // choice.
        if (QAbstractButton* item = group->button(id)) {
            item->setChecked(true);
        } else if (QAbstractButton* checked = group->checkedButton()) {
            group->setExclusive(false);   // an exclusive group cannot be left with no item
            checked->setChecked(false);
            group->setExclusive(true);
        }
    }
    chbRateFile->setChecked(page.rateFile);
}

void TMainRateForm::btnLoadClick() {
    guarded([this] {
        // The dialog starts in the folder that system_ names, and FilesDialogHook, when set,
        // replaces the dialog.
        const QString start = PathToShown(system_->UploadDialogFolder());
        QStringList chosen;
        if (FilesDialogHook) {
            chosen = FilesDialogHook(start);
        } else {
            // Every file, also those without an extension; several at once.
            QFileDialog dialog(this, "Open", start);
            dialog.setFileMode(QFileDialog::ExistingFiles);
            if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles();
        }
        // No chosen file changes nothing. Otherwise the paths go to LoadClick, which edits the
        // page that is then shown.
        if (chosen.isEmpty()) return;
        std::vector<std::string> paths;
        for (const QString& file : chosen) paths.push_back(ShownToPath(file));
        UploadPage page = readUploadPage();
        system_->LoadClick(page, paths);
        showUploadList(page);
    });
}

void TMainRateForm::btnClearClick() {
    guarded([this] {
        UploadPage page = readUploadPage();
        system_->ClearClick(page);
        showUploadList(page);
        // Clear can change the month as well, so the box is refilled from the page.
        ebxMth->setText(PathToShown(page.month));
    });
}

void TMainRateForm::mmoUploadFileClick() {
    guarded([this] {
        UploadPage page = readUploadPage();
        // The system gets a callback that sets the option controls. Their change events then come
        // back through chbRateFileClick, so an option shown by the program also reaches
        // RateFileClick.
        system_->UploadFileClick(page, [this](const UploadPage& shown) { showUploadOptions(shown); });
    });
}

void TMainRateForm::chbRateFileClick() {
    guarded([this] {
        UploadPage page = readUploadPage();
        // Every option change passes the whole page to RateFileClick and shows the list it leaves.
        system_->RateFileClick(page);
        showUploadList(page);
    });
}

void TMainRateForm::btnUploadClick() {
    guarded([this] {
        UploadPage page = readUploadPage();
        // The list shows what is left even when an error ends the upload.
        struct ShowAfter {
            // The destructor runs when the lambda is left, whether UploadClick returns or throws.
            // Because page is held by reference, the list shows whatever UploadClick left in it.
            TMainRateForm* form;
            UploadPage& page;
            ~ShowAfter() { form->showUploadList(page); }
        } showAfter{this, page};
        const UploadReport report = system_->UploadClick(page);
        // An invalid month moves focus to the month box; the outcome is reported in the status
        // line in either case.
        if (!report.monthValid) ebxMth->setFocus();
        statusLine_.notice = UploadNotice(report);
        showStatusLine();
    });
}
