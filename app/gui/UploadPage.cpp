// "Process Input": the list of bid files to upload, their options and the bid's month.
#include <QButtonGroup>
#include <QCheckBox>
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
#include <QVBoxLayout>

#include "app/gui/MainRateForm.h"

namespace {

// A radio group of three columns: a titled box holding the items of one button group.
QGroupBox* radioGroup(QWidget* parent, const char* name, const QString& caption,
                      const QStringList& items, QButtonGroup*& group) {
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
    mmoUploadFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont fixed("Courier New", 10);
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    if (!QFontInfo(fixed).fixedPitch()) {
        fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSize(10);
    }
    mmoUploadFile->setFont(fixed);
    column->addWidget(mmoUploadFile, 1);

    rbgGroupBy = radioGroup(page, "rbgGroupBy", " Pick-up consolidated by ",
                            {"Date", "Location", "None"}, rbgGroupByItems);
    rbgGroupByItems->button(2)->setChecked(true);
    column->addWidget(rbgGroupBy);

    rbgCostBy = radioGroup(page, "rbgCostBy", " Cost Model ", {"Historic", "Marginal", "Future"},
                           rbgCostByItems);
    column->addWidget(rbgCostBy);

    auto* bottom = new QHBoxLayout;
    chbRateFile = new QCheckBox("Rate file as needed", page);
    chbRateFile->setObjectName("chbRateFile");
    chbRateFile->setChecked(true);
    auto* mthLabel = new QLabel("Mth - MMYY", page);
    ebxMth = new QLineEdit(page);
    ebxMth->setObjectName("ebxMth");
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
    return page;
}
