/*
 * Compares, synchronises, splits and joins what the panes show, each as a transfer started through
 * StartTransfer. Comparing and synchronising share one path: choose the panes, ask for options,
 * run Compare, then mark the differences when its window has finished. Synchronising adds a
 * preview whose accepted job becomes a second transfer. Everything after a dialog or transfer runs
 * in a signal handler, so panes are held as QPointers and checked again there. The options of the
 * last accepted comparison are kept in two globals for the next dialog.
 */
#include "app/CompareCommands.h"

#include "fileops/CompareOperations.h"
#include "fileops/CompareWindows.h"
#include "fileops/CopyWin.h"
#include "fileops/SplitOperations.h"
#include "fileops/StartTransfer.h"
#include "panes/DirListItem.h"
#include "panes/DirView.h"
#include "panes/ListSource.h"
#include "platform/Alerts.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"

#include <QPointer>
#include <QRadioButton>

#include <functional>
#include <memory>

namespace {
// What the last comparison was asked with, for the next one of this run.
CompareOptions gOptions;
bool gEveryPane = false;

// Accepts null, which the callers rely on: a pane closed while a dialog was open arrives here as a
// null pointer and is simply not chosen.
bool IsLocalFolder(const DirView* view) { return view && view->Source().Kind() == PT_DIRVIEW_LOCAL; }

// The panes the comparison takes: the focused one and the next local one, or
// every local pane.
std::vector<DirView*> PanesToCompare(const std::vector<DirView*>& panes, int focused, bool every)
{
    std::vector<DirView*> chosen;
    if (every) {
        for (DirView* view : panes)
            if (IsLocalFolder(view))
                chosen.push_back(view);
        return chosen;
    }
    if (focused < 0 || focused >= int(panes.size()) || !IsLocalFolder(panes[size_t(focused)]))
        return chosen;
    // Wraps round at the end: with three panes and the last one focused, (2 + 1) % 3 gives pane 0.
    // Only this one neighbour is considered, so a non-local one gives an empty result even if a
    // later pane is local. With a single pane `next` equals `focused` and nothing is chosen.
    const int next = (focused + 1) % int(panes.size());
    if (next != focused && IsLocalFolder(panes[size_t(next)]))
        chosen = {panes[size_t(focused)], panes[size_t(next)]};
    return chosen;
}

// Compares the panes in a transfer window, then hands the report to `done`
// (when the comparison was not stopped).
void Compare(std::vector<DirView*> views, const CompareOptions& options,
    std::function<void(std::shared_ptr<CompareReport>, std::vector<QPointer<DirView>>)> done)
{
    // Shared by the request, which the operation fills it through, and by the finished handler, so
    // it lives until both have let go of it.
    auto report = std::make_shared<CompareReport>();
    auto details = std::make_shared<CompareDetails>();
    std::vector<QPointer<DirView>> shown;
    for (DirView* view : views) {
        // Folders and panes are added in step, so that index i means the same pane in both, and
        // later in the report's marks. Keep the two together when changing this loop.
        details->folders.push_back(view->GetPath());
        shown.emplace_back(view);
    }
    details->options = options;
    details->report = report;
    TransferRequest request;
    request.kind = TransferKind::Compare;
    // Needs at least one view; both callers have made sure of two.
    request.destination = views.front()->GetPath();
    request.details = std::move(details);
    CopyWin* window = StartTransfer(views.front(), "Compare Panes", request);
    QObject::connect(window, &CopyWin::finished, window, [report, shown, done] {
        // The size check covers a comparison that ended without a full result: MarkDifferences
        // indexes the marks by pane and would read past their end.
        if (!report->comparison.stopped && report->comparison.marks.size() == shown.size())
            done(report, shown);
    });
}

void MarkDifferences(const CompareReport& report, const std::vector<QPointer<DirView>>& shown)
{
    for (size_t i = 0; i < shown.size(); ++i) {
        DirView* view = shown[i];
        if (!view || view->GetPath() != report.folders[i])
            continue; // the pane went elsewhere meanwhile
        // The old marks go first, so that what is marked afterwards is exactly the differences. A
        // name that is no longer in the list gives a negative row and is skipped.
        view->EmptyMarked();
        for (const std::string& name : report.comparison.marks[i])
            if (const int row = view->FindItem(name); row >= 0)
                view->Mark(row, row);
    }
}

// The folder a split or join writes into.
std::string TargetFolder(DirView* view, DirView* target, const std::string& file)
{
    // With /a/x.bin selected and the other pane showing the local folder /b, the result is /b.
    // When the target is null, not local or the same pane, it is /a, the file's own folder.
    return IsLocalFolder(target) && target != view ? target->GetPath() : ParentPath(file);
}

bool LocalFileSelected(DirView* view, const char* title, std::string* path)
{
    // Fails in two ways: a pane that is not local is explained to the user, while a missing
    // selection returns false without a word.
    if (!IsLocalFolder(view)) {
        Alert(title, "Files are split and joined in a local folder.", {"OK"});
        return false;
    }
    *path = view->GetItemPath();
    return !path->empty();
}
} // namespace

void ComparePanes(const std::vector<DirView*>& panes, int focused)
{
    if (panes.empty() || focused < 0 || focused >= int(panes.size()))
        return;
    auto* dialog = new CompareDialog(gOptions, gEveryPane, panes[size_t(focused)]->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Every pane is kept, not just the chosen ones, because the dialog can still switch between
    // two panes and all of them.
    std::vector<QPointer<DirView>> all(panes.begin(), panes.end());
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, all, focused] {
        // Remembered as soon as the dialog is accepted, even if too few panes turn up below and no
        // comparison is run.
        gOptions = dialog->Options();
        gEveryPane = dialog->EveryPane();
        std::vector<DirView*> alive;
        // Closed panes stay in the list as null so that `focused` keeps its meaning: if B of A, B,
        // C is closed, the list is A, null, C and index 2 is still C.
        for (const QPointer<DirView>& view : all)
            alive.push_back(view.data());
        const std::vector<DirView*> views = PanesToCompare(alive, focused, gEveryPane);
        if (views.size() < 2) {
            Alert("Compare Panes", "Two panes that show local folders are needed to compare.", {"OK"});
            return;
        }
        Compare(views, gOptions, [](std::shared_ptr<CompareReport> report, std::vector<QPointer<DirView>> shown) {
            MarkDifferences(*report, shown);
        });
    });
    dialog->open();
}

void SynchronisePanes(const std::vector<DirView*>& panes, int focused)
{
    // The pair is settled before the dialog opens, unlike in ComparePanes, since its choice of
    // panes is fixed here.
    const std::vector<DirView*> views = PanesToCompare(panes, focused, false);
    if (views.size() < 2) {
        Alert("Synchronise", "The focused pane and the next one must show local folders to synchronise them.", {"OK"});
        return;
    }
    // Works on a copy, so that turning subfolders on here does not change what the next plain
    // comparison proposes. The options accepted in this dialog are not remembered either.
    CompareOptions proposed = gOptions;
    proposed.subfolders = true;
    auto* dialog = new CompareDialog(proposed, false, views[0]->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Synchronise");
    dialog->EveryPaneButton()->setEnabled(false);
    std::vector<QPointer<DirView>> chosen(views.begin(), views.end());
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] {
        const CompareOptions options = dialog->Options();
        // Both panes must still exist, as each is about to be asked for its folder.
        if (!chosen[0] || !chosen[1])
            return;
        Compare({chosen[0], chosen[1]}, options,
                [options](std::shared_ptr<CompareReport> report, std::vector<QPointer<DirView>> shown) {
            // Only the first pane is required from here on, as it supplies the parent window. If
            // the second has been closed, MarkDifferences passes over it.
            if (!shown[0])
                return;
            MarkDifferences(*report, shown);
            auto* preview = new SyncWin(report, options.toleranceSeconds, shown[0]->window());
            preview->setAttribute(Qt::WA_DeleteOnClose);
            QPointer<DirView> from = shown[0];
            QObject::connect(preview, &QDialog::accepted, preview, [preview, from] {
                // The job is copied out of the preview now, because that window deletes itself on
                // closing while the transfer goes on.
                auto job = std::make_shared<SyncJob>(preview->Job());
                // An empty list of actions starts no transfer, so accepting a preview with nothing
                // to do opens no further window.
                if (!from || job->actions.empty())
                    return;
                TransferRequest request;
                request.kind = TransferKind::Synchronise;
                request.destination = job->right;
                auto details = std::make_shared<SyncDetails>();
                details->job = job; // the window's copy of the request keeps it alive
                request.details = std::move(details);
                StartTransfer(from, "Synchronise", request);
            });
            preview->open();
        });
    });
    dialog->open();
}

void SplitSelectedFile(DirView* view, DirView* target)
{
    std::string path;
    if (!LocalFileSelected(view, "Split File", &path))
        return;
    // The row is looked up again by name, because the item is needed for its size and kind. A name
    // that is not found ends in the same message as a folder or the parent row.
    const int row = view->FindItem(LeafName(path));
    const DirListItem* item = row >= 0 ? view->ItemAt(row) : nullptr;
    if (!item || item->IsDir() || item->IsParent()) {
        Alert("Split File", "Select a file to split.", {"OK"});
        return;
    }
    auto* dialog = new SplitDialog(LeafName(path), item->GetSize(), view->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DirView> shown = view;
    // Settled before the dialog opens, so the pieces go to the folder shown at the time of the
    // command even if the other pane moves on.
    const std::string folder = TargetFolder(view, target, path);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, shown, path, folder] {
        // The piece size can be absent, so it is tested before it is dereferenced below; without
        // one no transfer starts.
        if (!shown || !dialog->PieceSize())
            return;
        TransferRequest request;
        request.kind = TransferKind::Split;
        request.entries.push_back(RefOfPath(path));
        request.destination = folder;
        auto details = std::make_shared<SplitDetails>();
        details->pieceSize = *dialog->PieceSize();
        request.details = std::move(details);
        StartTransfer(shown, "Split File", request);
    });
    dialog->open();
}

void JoinSelectedPieces(DirView* view, DirView* target)
{
    std::string path;
    if (!LocalFileSelected(view, "Join Files", &path))
        return;
    // The length test comes first because path.size() - 4 would wrap round for a shorter string.
    // "/a/film.avi.001" passes, while "/a/film.avi.002" brings up the message.
    if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".001") != 0) {
        Alert("Join Files", "Select the first piece, whose name ends in .001.", {"OK"});
        return;
    }
    TransferRequest request;
    request.kind = TransferKind::Join;
    // Only the first piece is named in the request; the other pieces are not looked for here. No
    // dialog is needed, so the transfer starts directly.
    request.entries.push_back(RefOfPath(path));
    request.destination = TargetFolder(view, target, path);
    StartTransfer(view, "Join Files", request);
}
