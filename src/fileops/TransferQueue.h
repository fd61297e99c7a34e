// The transfer queue: transfers the user chose to queue while another one ran.
// A transfer window that would start while another transfer runs offers
// "Start now" and "Queue" (when the program offers the queue, SetOffered);
// a queued window waits hidden and is listed in the queue's window with its
// entries and their total size, where it can be moved up or down, held
// (paused: it is passed over until released) or removed (it closes without
// running). Whenever no transfer runs, the first queued transfer that is not
// held starts, so queued transfers run one after another; while one runs,
// the next one may start beside it when the two use no disk in common
// (TransferDisks.h), at most kMaxRunning at once.
//
// The totals are read on a worker; everything else here is GUI thread only.
#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class CopyWin;
class QPushButton;
class QTreeWidget;

class TransferQueue : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleColumn = 0;
    static constexpr int kEntriesColumn = 1;
    static constexpr int kSizeColumn = 2;
    static constexpr int kStateColumn = 3;
    // Transfers that run at once, at most (the second only on other disks).
    static constexpr size_t kMaxRunning = 2;

    // The queue of the process (its window is made on first use).
    static TransferQueue& Shared();
    // Whether a transfer window offers to queue itself (the program turns it on).
    static void SetOffered(bool offered);
    static bool Offered();

    // Takes a window that has not started; it is hidden until its turn.
    void Add(CopyWin* window);
    // Called by a transfer window whose work ended (or that closed): the next
    // queued transfer starts when none runs any more.
    void TransferEnded();

    int Count() const { return int(fEntries.size()); }
    CopyWin* At(int index) const;
    bool IsHeld(int index) const;
    void MoveUp(int index);
    void MoveDown(int index);
    void SetHeld(int index, bool held);
    void Remove(int index);

    QTreeWidget* List() const { return fList; }
    QPushButton* UpButton() const { return fUp; }
    QPushButton* DownButton() const { return fDown; }
    QPushButton* HoldButton() const { return fHold; }
    QPushButton* RemoveButton() const { return fRemove; }

signals:
    // A queued transfer's turn came: its window shows and its work starts.
    void started(CopyWin* window);

private:
    struct Entry {
        QPointer<CopyWin> window;
        bool held = false;
        int64_t bytes = -1; // -1 until read
        int entries = 0;
        uint64_t serial = 0; // names the entry for the size read on a worker
    };

    TransferQueue();
    void StartNext();
    void Show();
    void Shown(int current);
    int Current() const;
    void DropGone();

    std::vector<Entry> fEntries;
    uint64_t fNextSerial = 0;
    QTreeWidget* fList = nullptr;
    QPushButton* fUp = nullptr;
    QPushButton* fDown = nullptr;
    QPushButton* fHold = nullptr;
    QPushButton* fRemove = nullptr;
};
