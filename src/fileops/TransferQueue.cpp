/*
 * Holds waiting transfer windows in an ordered list, mirrors that list in a tree widget and starts
 * the next window when the running transfers allow it. Row numbers in the tree are indexes into
 * fEntries, so a change to the entries is followed by Show, which rebuilds the rows. Changes that
 * could let a transfer go ahead then call StartNext, which takes the entry out of the list before
 * starting it. Entries hold their windows through QPointer, so a window destroyed elsewhere turns
 * null and is swept out by DropGone.
 */
#include "fileops/TransferQueue.h"

#include "fileops/TransferDisks.h"

#include "fileops/CopyWin.h"
#include "fileops/LocalTransfer.h"
#include "platform/Worker.h"
#include "platform/Entry.h"
#include "settings/zstring.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
bool gOffered = false; // GUI thread only

QString SizeText(int64_t bytes)
{
    // Negative means not read yet; a request without local entries keeps its -1 and goes on
    // showing the ellipsis.
    if (bytes < 0)
        return "…";
    return QString::fromStdString(pt::GetSizeString(bytes));
}
} // namespace

TransferQueue& TransferQueue::Shared()
{
    static TransferQueue* queue = new TransferQueue; // lives as long as the process
    return *queue;
}

void TransferQueue::SetOffered(bool offered)
{
    gOffered = offered;
}

bool TransferQueue::Offered()
{
    return gOffered;
}

TransferQueue::TransferQueue() : QWidget(nullptr, Qt::Window)
{
    setObjectName("TransferQueue");
    setWindowTitle("Transfer Queue");
    fList = new QTreeWidget(this);
    fList->setObjectName("QueueList");
    fList->setAccessibleName("Queued transfers");
    fList->setColumnCount(4);
    fList->setHeaderLabels({"Transfer", "Entries", "Size", "State"});
    fList->setRootIsDecorated(false);
    fList->header()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    auto button = [this](const char* label, const char* name) {
        auto* b = new QPushButton(label, this);
        b->setObjectName(name);
        return b;
    };
    fUp = button("Up", "QueueUp");
    fDown = button("Down", "QueueDown");
    fHold = button("Pause", "QueueHold");
    fRemove = button("Remove", "QueueRemove");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {fUp, fDown, fHold, fRemove})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fList, 1);
    layout->addLayout(buttons);
    resize(460, 220);

    connect(fUp, &QPushButton::clicked, this, [this] { MoveUp(Current()); });
    connect(fDown, &QPushButton::clicked, this, [this] { MoveDown(Current()); });
    // The row is read once, so the state tested and the state set belong to the same entry; with
    // no row selected it is -1, which SetHeld ignores.
    connect(fHold, &QPushButton::clicked, this, [this] {
        const int current = Current();
        SetHeld(current, !IsHeld(current));
    });
    connect(fRemove, &QPushButton::clicked, this, [this] { Remove(Current()); });
    connect(fList, &QTreeWidget::currentItemChanged, this, [this] { Shown(Current()); });
}

int TransferQueue::Current() const
{
    QTreeWidgetItem* item = fList->currentItem();
    return item ? fList->indexOfTopLevelItem(item) : -1;
}

// Null for an index out of range and also for an entry whose window has been destroyed but not yet
// dropped.
CopyWin* TransferQueue::At(int index) const
{
    return index >= 0 && index < Count() ? fEntries[size_t(index)].window.data() : nullptr;
}

// False for an index out of range, so Shown(-1) labels the button "Pause".
bool TransferQueue::IsHeld(int index) const
{
    return index >= 0 && index < Count() && fEntries[size_t(index)].held;
}

void TransferQueue::Add(CopyWin* window)
{
    Entry entry;
    entry.window = window;
    const TransferRequest& request = window->Request();
    // Counts what the request names, not what lies inside folders: 2 entries, 3 files and 1 folder
    // give 6.
    entry.entries = int(request.entries.size() + request.files.size() + request.folders.size());
    entry.serial = ++fNextSerial;
    window->hide();
    fEntries.push_back(entry);
    Show();
    // The size of local entries is read on a worker (they may be big trees);
    // other requests do not know theirs before they run.
    if (!request.entries.empty()) {
        QPointer<TransferQueue> self = this;
        // The worker gets its own copy of the entry list, so it reads nothing from the window or
        // its request, which may be gone before the total is known.
        WorkerPool::Shared().Run([self, serial = entry.serial, refs = request.entries](const CancelToken&) {
            const int64_t bytes = TotalSize(refs, nullptr);
            if (self)
                QMetaObject::invokeMethod(self, [self, serial, bytes] {
                    if (!self)
                        return;
                    // Looked up by serial because the entry may have moved to another index
                    // meanwhile; if it has started or been removed, nothing matches and the size
                    // is dropped.
                    for (Entry& e : self->fEntries)
                        if (e.serial == serial)
                            e.bytes = bytes;
                    self->Show();
                });
        });
    }
    StartNext(); // the transfer that ran may have ended meanwhile
}

void TransferQueue::TransferEnded()
{
    StartNext();
}

void TransferQueue::DropGone()
{
    std::erase_if(fEntries, [](const Entry& e) { return e.window.isNull(); });
}

// Starts at most one transfer per call: the first entry that is not held. Callers that changed the
// list call Show themselves first, because the early returns here leave the rows as they are.
void TransferQueue::StartNext()
{
    DropGone();
    const std::vector<const CopyWin*> running = CopyWin::RunningWindows();
    if (CopyWin::Quitting() || running.size() >= kMaxRunning)
        return;
    for (size_t i = 0; i < fEntries.size(); ++i) {
        if (fEntries[i].held)
            continue;
        CopyWin* window = fEntries[i].window;
        // Beside a running transfer only when the two use no disk in common;
        // the next one waits for that rather than be overtaken.
        for (const CopyWin* other : running)
            if (!OnOtherDisks(window->Disks(), other->Disks()))
                return;
        // Taken out before StartWork, so a nested call to StartNext cannot find the same window
        // and start it twice.
        fEntries.erase(fEntries.begin() + std::ptrdiff_t(i));
        Show();
        window->show();
        window->StartWork();
        emit started(window);
        return;
    }
    Show();
}

void TransferQueue::MoveUp(int index)
{
    if (index <= 0 || index >= Count())
        return;
    std::swap(fEntries[size_t(index)], fEntries[size_t(index - 1)]);
    Show();
    // Show keeps the row number, not the entry; moving row 2 up therefore needs row 1 selected, so
    // that a further click moves the same transfer.
    fList->setCurrentItem(fList->topLevelItem(index - 1));
    StartNext(); // the new next one may run beside the running one
}

void TransferQueue::MoveDown(int index)
{
    if (index < 0 || index + 1 >= Count())
        return;
    std::swap(fEntries[size_t(index)], fEntries[size_t(index + 1)]);
    Show();
    fList->setCurrentItem(fList->topLevelItem(index + 1));
    StartNext(); // the new next one may run beside the running one
}

void TransferQueue::SetHeld(int index, bool held)
{
    if (index < 0 || index >= Count())
        return;
    fEntries[size_t(index)].held = held;
    Show();
    fList->setCurrentItem(fList->topLevelItem(index));
    // Only a release can make a new entry eligible. Holding never pauses a running transfer, since
    // that one has already left fEntries.
    if (!held)
        StartNext();
}

void TransferQueue::Remove(int index)
{
    if (index < 0 || index >= Count())
        return;
    QPointer<CopyWin> window = fEntries[size_t(index)].window;
    // Erased before the window closes, so that if closing leads to TransferEnded, StartNext no
    // longer finds this entry. The QPointer copied above keeps the window reachable.
    fEntries.erase(fEntries.begin() + index);
    if (window)
        window->close(); // never started: it closes without doing anything
    Show();
}

// Rebuilds all the rows and shows the queue window, or hides it when nothing waits; not to be
// confused with QWidget's show, which it calls last.
void TransferQueue::Show()
{
    // Must come first: the loop below uses each window without a null check.
    DropGone();
    // Read before clear, which discards the current item.
    const int current = Current();
    fList->clear();
    for (const Entry& e : fEntries) {
        auto* item = new QTreeWidgetItem(fList);
        item->setText(kTitleColumn, e.window->windowTitle() + " → " + DisplayName(e.window->Destination()));
        item->setText(kEntriesColumn, QString::number(e.entries));
        item->setText(kSizeColumn, SizeText(e.bytes));
        item->setText(kStateColumn, e.held ? "Paused" : "Waiting");
    }
    // Also keeps clamp valid below, where a count of 0 would give an upper bound of -1, under the
    // lower bound 0.
    if (fEntries.empty()) {
        hide();
        return;
    }
    // After the last of three rows is removed, current is 2 and the count 2, so row 1 is selected;
    // on the first fill, -1 becomes row 0.
    fList->setCurrentItem(fList->topLevelItem(std::clamp(current, 0, Count() - 1)));
    Shown(Current());
    show();
}

void TransferQueue::Shown(int current)
{
    fUp->setEnabled(current > 0);
    fDown->setEnabled(current >= 0 && current + 1 < Count());
    fHold->setEnabled(current >= 0);
    fRemove->setEnabled(current >= 0);
    fHold->setText(IsHeld(current) ? "Resume" : "Pause");
}
