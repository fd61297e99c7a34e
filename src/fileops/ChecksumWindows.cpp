/*
 * Builds the two checksum windows; the hashing happens elsewhere. The dialog gathers an algorithm
 * and a file name, which are read through its accessors. The report window is filled once, in its
 * constructor, from a report that should be finished by then, and shares ownership of it so that
 * its mark button can go through the results again later.
 */
#include "fileops/ChecksumWindows.h"

#include "platform/Entry.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kReportWidth = 560;
constexpr int kReportHeight = 380;
} // namespace

ChecksumDialog::ChecksumDialog(bool single, QWidget* parent) : QDialog(parent)
{
    setObjectName("ChecksumDialog");
    setWindowTitle("Calculate Checksums");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fAlgorithm = new QComboBox(this);
    fAlgorithm->setObjectName("algorithm");
    // Each item carries its enum value as data, which Algorithm() reads back, so the position in
    // the list does not matter.
    for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms())
        fAlgorithm->addItem(info.label, int(info.algorithm));
    form->addRow("&Algorithm:", fAlgorithm);
    layout->addLayout(form);
    fOneFile = new QRadioButton("&One file for all:", this);
    fOneFile->setObjectName("oneFile");
    fName = new QLineEdit(this);
    fName->setObjectName("name");
    auto* row = new QHBoxLayout;
    row->addWidget(fOneFile);
    row->addWidget(fName, 1);
    layout->addLayout(row);
    // Both radio buttons have the dialog as parent, which makes Qt keep them exclusive without a
    // button group.
    fPerFile = new QRadioButton("One file &beside each file", this);
    fPerFile->setObjectName("perFile");
    layout->addWidget(fPerFile);
    (single ? fPerFile : fOneFile)->setChecked(true);
    // The first choice is made before the signal is connected, so the field's initial state is set
    // by hand.
    fName->setEnabled(!single);
    connect(fOneFile, &QRadioButton::toggled, fName, &QLineEdit::setEnabled);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Calculate");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected after the box was filled, because adding the first item already changes the
    // current index; the call below proposes the first name instead.
    connect(fAlgorithm, &QComboBox::currentIndexChanged, this, &ChecksumDialog::AlgorithmChanged);
    AlgorithmChanged();
}

void ChecksumDialog::AlgorithmChanged()
{
    // The name follows the algorithm while it is the one proposed.
    const QString typed = fName->text();
    bool proposed = typed.isEmpty();
    // The box already shows the new algorithm and the old one is not kept, so the text is compared
    // with the proposal of each. "checksums.sha256" is replaced when another algorithm is chosen;
    // "mine.txt" stays.
    for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms())
        proposed = proposed || typed == QString::fromStdString(fDefaultStem + info.extension);
    if (proposed)
        fName->setText(QString::fromStdString(fDefaultStem + InfoOf(Algorithm()).extension));
}

ChecksumAlgorithm ChecksumDialog::Algorithm() const
{
    return ChecksumAlgorithm(fAlgorithm->currentData().toInt());
}

std::string ChecksumDialog::OneFileName() const
{
    // The field keeps its text while disabled, so the button decides and not the text.
    return fOneFile->isChecked() ? NameFromText(fName->text()) : std::string();
}

ChecksumReportWin::ChecksumReportWin(
    std::shared_ptr<const ChecksumReport> report, MarkFunction mark, QWidget* owner)
    : QWidget(owner, Qt::Window), fReport(std::move(report)), fMarkFunction(std::move(mark))
{
    setObjectName("ChecksumReportWin");
    // The window is deleted once closed, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Verify Checksums: " + DisplayName(LeafName(fReport->checksumFile)));
    resize(kReportWidth, kReportHeight);
    // Centres the window on its owner: around a centre of (1000, 700) the corner goes to (720,
    // 510).
    if (owner)
        move(owner->frameGeometry().center() - QPoint(kReportWidth / 2, kReportHeight / 2));
    auto* layout = new QVBoxLayout(this);
    fSummary = new QLabel(QString::fromStdString(fReport->Summary()), this);
    fSummary->setObjectName("summary");
    layout->addWidget(fSummary);
    fTable = new QTreeWidget(this);
    fTable->setObjectName("results");
    fTable->setRootIsDecorated(false);
    fTable->setHeaderLabels({"Result", "File", "Note"});
    for (const VerifyResult& result : fReport->results) {
        // Giving the table as parent appends the row and hands it over to the table.
        auto* item = new QTreeWidgetItem(fTable);
        item->setText(0, StatusLabel(result.status));
        item->setText(1, DisplayName(result.name));
        item->setText(2, QString::fromStdString(result.text));
        if (result.status != VerifyResult::Status::Ok)
            item->setForeground(0, QColor(Qt::red));
    }
    // These lines yielded no entry, so the file column stays empty.
    for (const std::string& problem : fReport->problems) {
        auto* item = new QTreeWidgetItem(fTable);
        item->setText(0, "NOT READ");
        item->setText(2, QString::fromStdString(problem));
    }
    fTable->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(fTable, 1);
    auto* buttons = new QHBoxLayout;
    fMark = new QPushButton("&Mark Failed", this);
    fMark->setObjectName("markFailed");
    // Without a failed file or a function to call, a click would have nothing to do; the handler
    // calls the function unchecked and relies on this.
    fMark->setEnabled(fReport->Count(VerifyResult::Status::Failed) > 0 && fMarkFunction);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(fMark);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(fMark, &QPushButton::clicked, this, [this] {
        std::vector<std::string> failed;
        // Only files whose digest differs are handed over, not missing or unreadable ones,
        // although those are shown in red too.
        for (const VerifyResult& result : fReport->results)
            if (result.status == VerifyResult::Status::Failed)
                failed.push_back(result.path);
        fMarkFunction(failed);
    });
}
