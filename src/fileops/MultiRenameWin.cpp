/*
 * Shows a window that previews new names for a folder's entries and then carries the renames out
 * as a transfer. Each change to a field runs Update, which rebuilds the preview rows from the
 * rules, the current inputs and the names known to exist, and decides which buttons are enabled.
 * Rename plans steps from those rows and Undo derives them from the last finished record; both go
 * through Run. When the transfer window reports its end, the steps really done are applied to the
 * inputs and the existing names, so the next preview starts from the new state. The running flag
 * keeps both buttons disabled in between.
 */
#include "fileops/MultiRenameWin.h"

#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "platform/Entry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Both limits, positive and negative, fit the int that QSpinBox works with.
constexpr int kMaxCounter = 1'000'000'000;
constexpr int kMaxDigits = 12;
} // namespace

MultiRenameWin::MultiRenameWin(
    const std::string& folder, std::vector<RenameInput> inputs, std::set<std::string> existing, QWidget* owner)
    : QWidget(owner, Qt::Window), fFolder(folder), fInputs(std::move(inputs)), fExisting(std::move(existing))
{
    setObjectName("MultiRenameWin");
    // Closing destroys the window, even while a rename is running; the handler in Run is written
    // to cope with that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Multi-Rename: " + DisplayName(LeafName(folder)));
    resize(kWidth, kHeight);
    // Centres on the owner: with its centre at (1000, 600) the top left corner goes to (680, 360).
    if (owner)
        move(owner->frameGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fPattern = new QLineEdit("[N].[E]", this);
    fPattern->setObjectName("pattern");
    fPattern->setToolTip("[N] name, [E] extension, [N2-5] characters 2 to 5 of the name, [C] counter, "
                         "[D] date, [T] time, [[ a \"[\"");
    form->addRow("&Pattern:", fPattern);
    auto* searchRow = new QHBoxLayout;
    fSearch = new QLineEdit(this);
    fSearch->setObjectName("search");
    fReplace = new QLineEdit(this);
    fReplace->setObjectName("replace");
    searchRow->addWidget(fSearch, 1);
    searchRow->addWidget(new QLabel("→", this));
    searchRow->addWidget(fReplace, 1);
    auto* searchLabel = new QLabel("&Search:", this);
    searchLabel->setBuddy(fSearch);
    form->addRow(searchLabel, searchRow);
    auto* optionsRow = new QHBoxLayout;
    fRegex = new QCheckBox("Regular e&xpression", this);
    fRegex->setObjectName("regex");
    fAll = new QCheckBox("&All matches", this);
    fAll->setObjectName("all");
    fAll->setChecked(true);
    fCase = new QComboBox(this);
    fCase->setObjectName("case");
    // The order matters: Rules casts the chosen index straight to RenameRules::Case, so items and
    // enumerators must stay in step.
    fCase->addItems({"Case as is", "lower case", "UPPER CASE", "First letter"});
    optionsRow->addWidget(fRegex);
    optionsRow->addWidget(fAll);
    optionsRow->addWidget(fCase);
    optionsRow->addStretch(1);
    form->addRow("", optionsRow);
    auto* counterRow = new QHBoxLayout;
    auto spin = [&](const char* name, int minimum, int maximum, int value) {
        auto* box = new QSpinBox(this);
        box->setObjectName(name);
        box->setRange(minimum, maximum);
        box->setValue(value);
        return box;
    };
    fStart = spin("start", -kMaxCounter, kMaxCounter, 1);
    fStep = spin("step", -kMaxCounter, kMaxCounter, 1);
    fDigits = spin("digits", 1, kMaxDigits, 1);
    counterRow->addWidget(new QLabel("start", this));
    counterRow->addWidget(fStart);
    counterRow->addWidget(new QLabel("step", this));
    counterRow->addWidget(fStep);
    counterRow->addWidget(new QLabel("digits", this));
    counterRow->addWidget(fDigits);
    counterRow->addStretch(1);
    auto* counterLabel = new QLabel("&Counter:", this);
    counterLabel->setBuddy(fStart);
    form->addRow(counterLabel, counterRow);
    layout->addLayout(form);
    fTable = new QTreeWidget(this);
    fTable->setObjectName("names");
    fTable->setRootIsDecorated(false);
    fTable->setHeaderLabels({"Old name", "New name", "Problem"});
    fTable->header()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(fTable, 1);
    auto* buttons = new QHBoxLayout;
    fStatus = new QLabel(this);
    fStatus->setObjectName("status");
    fRename = new QPushButton("&Rename", this);
    fRename->setObjectName("rename");
    fRename->setDefault(true);
    fUndo = new QPushButton("&Undo", this);
    fUndo->setObjectName("undo");
    fUndo->setEnabled(false);
    auto* close = new QPushButton("Close", this);
    buttons->addWidget(fStatus, 1);
    buttons->addWidget(fUndo);
    buttons->addWidget(fRename);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Connected only after all controls exist and hold their initial values, because Update reads
    // every one of them; the explicit call below fills the first preview.
    for (QLineEdit* field : {fPattern, fSearch, fReplace})
        connect(field, &QLineEdit::textChanged, this, &MultiRenameWin::Update);
    for (QCheckBox* box : {fRegex, fAll})
        connect(box, &QCheckBox::toggled, this, &MultiRenameWin::Update);
    connect(fCase, &QComboBox::currentIndexChanged, this, &MultiRenameWin::Update);
    for (QSpinBox* box : {fStart, fStep, fDigits})
        connect(box, &QSpinBox::valueChanged, this, &MultiRenameWin::Update);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // fRows matches the fields at this point, since every edit has already rebuilt it.
    connect(fRename, &QPushButton::clicked, this, [this] {
        Run(PlanRenames(fRows, fExisting), false);
    });
    connect(fUndo, &QPushButton::clicked, this, [this] {
        if (fLast)
            Run(UndoSteps(fLast->done), true);
    });
    Update();
    fPattern->selectAll();
    fPattern->setFocus();
}

RenameRules MultiRenameWin::Rules() const
{
    RenameRules rules;
    rules.pattern = NameFromText(fPattern->text());
    rules.search = NameFromText(fSearch->text());
    rules.replace = NameFromText(fReplace->text());
    rules.regularExpression = fRegex->isChecked();
    rules.replaceAll = fAll->isChecked();
    rules.letterCase = RenameRules::Case(fCase->currentIndex());
    rules.counterStart = fStart->value();
    rules.counterStep = fStep->value();
    rules.counterDigits = fDigits->value();
    return rules;
}

// Rebuilds everything from scratch and keeps no table state, so it may be called at any time on
// the GUI thread. Run also relies on it to refresh the buttons after changing fRunning.
void MultiRenameWin::Update()
{
    fRows = PreviewRenames(Rules(), fInputs, fExisting);
    fTable->clear();
    int changes = 0;
    for (const RenameRow& row : fRows) {
        auto* item = new QTreeWidgetItem(fTable);
        item->setText(0, DisplayName(row.oldName));
        item->setText(1, DisplayName(row.newName));
        item->setText(2, QString::fromStdString(row.problem));
        if (!row.problem.empty())
            for (int column = 0; column < 3; ++column)
                item->setForeground(column, QColor(Qt::red));
        changes += row.Changes();
    }
    const bool blocked = RenamesBlocked(fRows);
    fStatus->setText(blocked ? "Names in red block the rename." : QString("%1 of %2 names change.").arg(changes).arg(fRows.size()));
    // Needs at least one changing name, no blocking row and no transfer under way. A second run
    // started meanwhile would plan from names that the first is still changing.
    fRename->setEnabled(!fRunning && !blocked && changes > 0);
    fUndo->setEnabled(!fRunning && fLast && !fLast->done.empty());
}

// Starts the steps in a transfer window and returns without waiting for them. The inputs, the
// existing names and the undo record change only in the finished handler.
void MultiRenameWin::Run(const std::vector<RenameStep>& steps, bool undoing)
{
    // Must come before fRunning is set: with no transfer there would be no finished signal to
    // clear it, and both buttons would stay disabled.
    if (steps.empty())
        return;
    auto record = std::make_shared<RenameRecord>();
    fRunning = true;
    Update();
    CopyWin* window = StartTransfer(this, undoing ? "Undo Rename" : "Rename", RenameRequest(fFolder, steps, record.get()));
    // The record lives as long as the connection, which the transfer window
    // keeps until its work has ended.
    QPointer<MultiRenameWin> self = this;
    // The context object is the transfer window, not this one, so the connection and the record it
    // holds survive if this window is closed first. The guarded pointer is then null and the
    // handler does nothing.
    connect(window, &CopyWin::finished, window, [self, record, undoing] {
        if (!self)
            return;
        self->fRunning = false;
        // With nothing done, the names and the earlier undo record stay as they were.
        if (!record->done.empty()) {
            // The names now: the steps that stand, in their order.
            std::map<std::string, size_t> holder;
            for (size_t i = 0; i < self->fInputs.size(); ++i)
                holder[self->fInputs[i].name] = i;
            // Replays the steps in order, following each input through intermediate names. Take
            // inputs a and b and the steps a to t, b to a, t to b: holder goes from {a:0, b:1} to
            // {b:1, t:0}, then {a:1, t:0}, then {a:1, b:0}. Input 0 is now b and input 1 is a.
            // Looking names up in the original list instead would lose the entry at t.
            for (const RenameStep& step : record->done) {
                self->fExisting.erase(step.from);
                self->fExisting.insert(step.to);
                const auto it = holder.find(step.from);
                // A step whose source is not one of the inputs still updates the existing names
                // above.
                if (it == holder.end())
                    continue;
                // The index is read first because the erase invalidates the iterator.
                const size_t index = it->second;
                holder.erase(it);
                holder[step.to] = index;
                self->fInputs[index].name = step.to;
            }
            // Undo goes back one run only: an undo that did something clears the record, and a new
            // rename replaces it.
            self->fLast = undoing ? nullptr : record;
        }
        self->Update();
        // Sent after every finished run, even one in which no step was done.
        emit self->renamed();
    });
}
