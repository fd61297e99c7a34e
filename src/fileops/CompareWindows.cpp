/*
 * Builds the dialogs for comparing, synchronising and splitting, and turns the state of their
 * widgets into plain values for the caller. The compare and split dialogs read their widgets
 * afresh when asked. The synchronise dialog keeps a plan worked out from a finished comparison,
 * rebuilds it with its rows when the rule changes, and matches rows to actions by position. It and
 * the split dialog connect their update signals only after filling the widgets, so their
 * constructors make the first update themselves.
 */
#include "fileops/CompareWindows.h"

#include "fileops/FileSplitter.h"
#include "platform/Entry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

CompareDialog::CompareDialog(const CompareOptions& options, bool everyPane, QWidget* parent) : QDialog(parent)
{
    setObjectName("CompareDialog");
    setWindowTitle("Compare Panes");
    auto* layout = new QVBoxLayout(this);
    // Radio buttons with the same parent exclude each other, so checking one clears the other and
    // EveryPane() needs to look only at fEvery.
    fTwo = new QRadioButton("&This pane and the next", this);
    fTwo->setObjectName("twoPanes");
    fEvery = new QRadioButton("&Every pane that shows a local folder", this);
    fEvery->setObjectName("everyPane");
    (everyPane ? fEvery : fTwo)->setChecked(true);
    layout->addWidget(fTwo);
    layout->addWidget(fEvery);
    auto* form = new QFormLayout;
    fTolerance = new QSpinBox(this);
    fTolerance->setObjectName("tolerance");
    fTolerance->setRange(0, 24 * 3600);
    fTolerance->setSuffix(" s");
    fTolerance->setValue(int(options.toleranceSeconds));
    fTolerance->setToolTip("Times this close count as the same (file systems such as FAT, and servers, keep coarse times).");
    form->addRow("Times may differ &by:", fTolerance);
    layout->addLayout(form);
    fContents = new QCheckBox("Compare &contents of files of the same size and time", this);
    fContents->setObjectName("contents");
    fContents->setChecked(options.byContent);
    fSubfolders = new QCheckBox("Compare &sub-folders", this);
    fSubfolders->setObjectName("subfolders");
    fSubfolders->setChecked(options.subfolders);
    layout->addWidget(fContents);
    layout->addWidget(fSubfolders);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Compare");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

CompareOptions CompareDialog::Options() const
{
    // Starts from default options, not from those given to the constructor, so a field without a
    // widget here would come back with its default.
    CompareOptions options;
    options.toleranceSeconds = fTolerance->value();
    options.byContent = fContents->isChecked();
    options.subfolders = fSubfolders->isChecked();
    return options;
}

bool CompareDialog::EveryPane() const { return fEvery->isChecked(); }

SyncWin::SyncWin(std::shared_ptr<const CompareReport> report, int64_t toleranceSeconds, QWidget* parent)
    : QDialog(parent), fReport(std::move(report)), fTolerance(toleranceSeconds)
{
    setObjectName("SyncWin");
    setWindowTitle("Synchronise");
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    auto* folders = new QLabel(this);
    folders->setObjectName("folders");
    // Both names go into a single arg() call, so a folder name that itself contains %2 is not
    // filled in a second time.
    folders->setText(QString("Left: %1\nRight: %2")
                         .arg(DisplayName(fReport->folders.at(0)), DisplayName(fReport->folders.at(1))));
    folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folders);
    auto* form = new QFormLayout;
    fRule = new QComboBox(this);
    fRule->setObjectName("rule");
    // Each item carries its SyncRule as data, so Plan() does not depend on the order or wording of
    // the items.
    fRule->addItem("The newer one wins", int(SyncRule::NewerWins));
    fRule->addItem("The left side wins", int(SyncRule::LeftWins));
    fRule->addItem("The right side wins", int(SyncRule::RightWins));
    form->addRow("Where both sides differ:", fRule);
    layout->addLayout(form);
    fRows = new QTreeWidget(this);
    fRows->setObjectName("rows");
    fRows->setRootIsDecorated(false);
    fRows->setHeaderLabels({"Copy", "Direction", "Name"});
    fRows->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(fRows, 1);
    fSummary = new QLabel(this);
    fSummary->setObjectName("summary");
    layout->addWidget(fSummary);
    fAsk = new QCheckBox("&Ask before replacing an entry", this);
    fAsk->setObjectName("ask");
    fAsk->setChecked(true);
    layout->addWidget(fAsk);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    fSync = buttons->button(QDialogButtonBox::Ok);
    fSync->setText("Synchronise");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected last: adding the first item to the empty combo box already changes its index, and
    // Plan() would then run before fRows and fSync are set.
    connect(fRule, &QComboBox::currentIndexChanged, this, &SyncWin::Plan);
    Plan();
}

// Works the plan out again from the unchanged report and rebuilds the rows, so boxes the user
// cleared are ticked again after a change of rule.
void SyncWin::Plan()
{
    fPlan = PlanSync(fReport->comparison, SyncRule(fRule->currentData().toInt()), fTolerance);
    fRows->clear();
    // Actions come first and in plan order, so top-level row i belongs to fPlan.actions[i]. Job()
    // relies on this; sorting the tree or putting other rows before these would make it pick the
    // wrong entries.
    for (const SyncAction& action : fPlan.actions) {
        auto* row = new QTreeWidgetItem(fRows);
        row->setCheckState(0, Qt::Checked);
        row->setText(1, action.leftToRight ? (action.replaces ? "→ replaces" : "→") : (action.replaces ? "← replaces" : "←"));
        row->setText(2, DisplayName(action.name));
    }
    for (const std::string& name : fPlan.unsettled) {
        auto* row = new QTreeWidgetItem(fRows);
        row->setText(1, "not settled");
        row->setText(2, DisplayName(name));
        // With no check state set, the row shows no box. Job() does not reach it, because it lies
        // after the action rows.
        row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
    }
    fSummary->setText(QString("%1 to copy, %2 not settled by this rule (left as they are).")
                          .arg(fPlan.actions.size())
                          .arg(fPlan.unsettled.size()));
    fSync->setEnabled(!fPlan.actions.empty());
}

SyncJob SyncWin::Job() const
{
    SyncJob job;
    job.left = fReport->folders.at(0);
    job.right = fReport->folders.at(1);
    job.askBeforeReplacing = fAsk->isChecked();
    for (size_t i = 0; i < fPlan.actions.size(); ++i)
        if (fRows->topLevelItem(int(i))->checkState(0) == Qt::Checked)
            job.actions.push_back(fPlan.actions[i]);
    return job;
}

SplitDialog::SplitDialog(const std::string& fileName, int64_t fileSize, QWidget* parent)
    : QDialog(parent), fFileSize(fileSize)
{
    setObjectName("SplitDialog");
    setWindowTitle("Split File");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString("Split %1 into pieces of:").arg(DisplayName(fileName)), this));
    fSize = new QComboBox(this);
    fSize->setObjectName("size");
    fSize->setEditable(true);
    fSize->addItems({"100 MB", "650 MB", "700 MB", "4095 MB", "1.44 MB"});
    layout->addWidget(fSize);
    fPieces = new QLabel(this);
    fPieces->setObjectName("pieces");
    layout->addWidget(fPieces);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    fSplit = buttons->button(QDialogButtonBox::Ok);
    fSplit->setText("Split");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Fires for a chosen item as well as for typed text. The items were added earlier, so the
    // first one, 100 MB, needs the explicit call below to get its piece count.
    connect(fSize, &QComboBox::currentTextChanged, this, &SplitDialog::SizeChanged);
    SizeChanged();
}

std::optional<int64_t> SplitDialog::PieceSize() const { return ParsePieceSize(fSize->currentText().toStdString()); }

void SplitDialog::SizeChanged()
{
    const std::optional<int64_t> size = PieceSize();
    // Rounds up without adding the two sizes, which could overflow. For a file of 250 bytes and
    // pieces of 100, 249 / 100 + 1 gives 3; for 200 bytes, 199 / 100 + 1 gives 2. An empty file
    // makes one piece, and 0 stands for text that is no size. The division needs a parsed size
    // above zero.
    const int64_t pieces = size ? (fFileSize <= 0 ? 1 : (fFileSize - 1) / *size + 1) : 0;
    if (!size)
        fPieces->setText("Type a size such as 100 MB, 700M or 4 GiB.");
    else if (pieces > kMaxPieces)
        fPieces->setText(QString("That makes more than %1 pieces.").arg(kMaxPieces));
    else
        fPieces->setText(QString("%1 piece%2, and a .sha256 file of the whole.").arg(pieces).arg(pieces == 1 ? "" : "s"));
    // The limit alone is not enough: text that is no size leaves pieces at 0, which is within it.
    fSplit->setEnabled(size && pieces <= kMaxPieces);
}
