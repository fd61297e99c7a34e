// The list in the middle of every pane: a multi-column view of what its session
// shows (FolderSession.h: the source, its rows and their listing and live
// updates; the kinds of source are in ListSource.h). The list draws the rows
// (through its delegate and DirListItem), keeps the selection, hands keys and
// clicks to its controller (ListController.h) and carries out what it answers
// (the commands themselves are in ListCommands.h), runs the rename field and
// drag and drop, reads its display settings and tells its pane what changed
// by direct calls.
#pragma once
#include "panes/DirListItem.h"
#include "panes/DirModel.h"
#include "panes/FolderSession.h"
#include "panes/ListCommands.h"
#include "panes/ListSource.h"
#include "panes/ListController.h"
#include "platform/Message.h"

#include <QPersistentModelIndex>
#include <QTreeView>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DirPane;
class MarkSpeaker;

// Results of GetSelected.
constexpr int32_t PT_NO_VALUE = 0;
constexpr int32_t PT_FOLDER = 1;
constexpr int32_t PT_FILE = 2;

class DirView : public QTreeView, public Handler, private ListControllerHost {
    Q_OBJECT
public:
    // Default column widths (Name, Size, Date, Permissions follow the icon column).
    static constexpr int kColumnWidths[DirModel::kColumnCount] = {20, 108, 70, 145, 100};
    static constexpr int kMinColumnWidth = 20;

    DirView(const std::string& path, const QString& label, DirPane* parent);
    ~DirView() override;

    // --- population
    // Lists the current path (falling back to the home folder when it does not exist).
    void AttachedToWindow();
    // Starts listing what `source` shows (FolderSession::Show); `done` gets 1
    // once the listing completed, -1 when there was nothing to show.
    void Show(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done = {});
    // Shows `source` at once, with no rows, and starts listing it; for a source
    // whose listing may take long to begin (a server being connected to), so
    // that no command acts on the rows it replaces meanwhile. A listing that
    // fails leaves it shown without rows: its kind shows something else then.
    void ShowAtOnce(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done = {});
    // Stops listing and following, unmarks and removes every row.
    void Clear() { fSession->Clear(); }
    // Shows a local folder.
    void Populate(const std::string& path, std::function<void(int32_t)> done = {});
    // Shows another folder (nothing happens when it is already shown).
    void SetPath(const char* path);
    // Reads the shown source again, keeping the selected row where it still is.
    void Refresh();
    bool IsListing() const { return fSession->IsListing(); }
    // Whether the entry Enter opened is being looked at (on a worker); showing
    // anything else drops that look.
    bool IsOpening() const { return fSession->IsOpening(); }
    // What the list shows: source, rows, listing and live updates.
    FolderSession& Session() const { return *fSession; }
    const ListSource& Source() const { return fSession->Source(); }
    ListSource& Source() { return fSession->Source(); }
    // The source a listing in progress is about to show, else the one shown.
    ListSource& NewestSource() { return fSession->NewestSource(); }
    std::string GetPath() const { return Source().Path(); }
    QString HeaderText() const { return Source().HeaderText(); }
    // Sorts the rows again and redraws them (the settings changed).
    void PostPopulate();
    status_t CheckError(status_t status, const char* path);

    // --- sorting and columns
    void SetSortMode(int column, int mode);
    int GetSort() const { return fModel->SortColumn(); }
    int GetSortMode() const { return fModel->GetSortMode(); }
    void SetColumnWidth(int column, int width);
    int ColumnWidth(int column) const;
    void SetColumnLabel(const QString& label) { fModel->SetColumnLabel(0, label); }

    // --- settings
    void GetPreferences();
    bool AlternateColorsOn() const { return fAlternateColors; }
    QColor ViewColor() const { return fViewColor; }
    // The background of a row as drawn (alternation applied).
    QColor RowBackground(int row) const;
    RowStyle StyleForRow(int row) const;

    // --- notifications to the pane (direct calls; it sends on what it does not take)
    void NotifyParent(uint32_t what);
    // ID_PROGRESS_START, _STOP, _STEP (`count` steps) or _MAX (`count` the maximum).
    void UpdateStatusBar(uint32_t what, int32_t count = 1);

    // --- rows and selection
    DirModel* Model() const { return fModel; }
    int CountItems() const { return fModel->CountItems(); }
    DirListItem* ItemAt(int row) const { return fModel->ItemAt(row); }
    int CurrentSelection() const;
    // Selects a row; while the list lacks the focus the row is remembered instead
    // (with `evenUnfocused` it is selected regardless, as a user's click does).
    void Select(int row, bool evenUnfocused = true);
    int FindItem(const std::string& name) const;
    // The footer's totals: "12 of 3456k in 2 of 17 files selected", after
    // "3 of 40 shown, " while the quick filter narrows the rows.
    std::string GetFiles() const;
    const std::vector<DirListItem*>& MarkedRows() const { return fModel->MarkedRows(); }

    // --- keyboard, mouse and marking
    void Invoke();
    void NavigateUp();
    void NavigateDown();
    // Back, Forward, and a place of the history (FolderSession::History);
    // false when there is none to go to or it cannot be shown here.
    bool GoBack();
    bool GoForward();
    bool GoToHistory(size_t index);
    // PT_NO_VALUE, PT_FOLDER or PT_FILE; `out` receives the path the command acts on.
    int32_t GetSelected(std::string* out) const;
    // Full path of the first marked row, or of the selected row when none is marked.
    std::string GetItemPath() const;
    // Full path of a row ("" for the ".." row and rows without a local entry).
    std::string PathOfRow(int row) const;
    void Mark(int from, int to) { fModel->Mark(from, to); }
    void ToggleMark(int row) { fModel->ToggleMarks(row, row); }
    void ToggleMarks(int from, int to) { fModel->ToggleMarks(from, to); }
    void EmptyMarked() { fModel->EmptyMarked(); }
    int AnchorRow() const { return fController->AnchorRow(); }
    // The rows a command acts on: the marked ones, else the selected one (never "..").
    std::vector<int> RowsToActOn() const;
    // The row that shows the entry `name` of node `node`, or -1.
    int RowOfEntry(const node_ref& node, const std::string& name) const;
    // What the commands of the list do (transfers, clipboard, new folder, delete, ...).
    ListCommands& Commands() const { return *fCommands; }
    // Whether the live updates are reading a batch of changes, or a change
    // of the list's own (a new folder) or another one-off read of the list.
    bool IsReadingChanges() const { return fSession->IsReadingChanges(); }
    bool IsReadingOwnChanges() const;

    // Requests handed to this list: transfer requests dropped or routed here,
    // and the rename field's results.
    void MessageReceived(Message* message) override;
    // Brings a row into view by scrolling up or down only: the columns stay where
    // the user scrolled them (a narrow pane keeps its icon column in view).
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // --- rename
    void DoRename();
    void Edit(int row);
    // Gives the row's entry a new name (never replacing another entry); row -1 is
    // the selected row. Returns false when the name was refused or the rename failed.
    bool Rename(const std::string& newName, int row = -1);
    bool IsRenaming() const { return fRenameField != nullptr; }
    // Opens the rename field on the row `name` once a listing of this source
    // shows it (a folder a server makes).
    void EditWhenListed(const std::string& name) { fNewFolderToEdit = name; }

signals:
    // A listing completed (1) or its folder did not exist (-1).
    void listingFinished(int result);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Row backgrounds follow from the row index; a redraw applies them.
    void AlternateColors() { viewport()->update(); }
    void HeaderClicked(int section);
    void SectionResized(int section, int oldSize, int newSize);
    // What the session tells.
    void ListingStarted(bool newSource);
    void NothingToShow();
    void ListingEnded(ListingResult result, status_t watch);
    void RowsChanging();
    void RowsChanged(bool redraw);
    void FilterChanged();
    void UpdateSortIndicator();
    // The controller's view of the list (ListControllerHost).
    int CurrentRow() const override { return CurrentSelection(); }
    void SetCurrentRow(int row) override { Select(row); }
    void SelectInView(int row) override;
    int BottomRow() const override;
    void DefaultPageDown() override;
    bool ShowsArchive() const override { return Source().ShowsArchive(); }
    // Carries out what the controller answered to a key or a click.
    void Execute(const ListCommand& command);
    void ShowContextMenu(const QPoint& globalPos, int row);
    void StartDrag(int row);
    void SetDragOver(int row);
    void CloseRenameField();
    DirPane* fParent;
    std::unique_ptr<FolderSession> fSession;
    DirModel* fModel; // the session's rows
    // Called once the listing in progress ends: 1 when it completed, -1 when
    // there was nothing to show; dropped when another listing starts.
    std::function<void(int32_t)> fDone;
    // The selected row while the live updates change the rows.
    int fKeptRow = -1;
    QPersistentModelIndex fKept;
    std::string fCachedPath;
    bool fCachedPathValid = false;
    std::string fDefaultPath;
    std::string fDateFormat;
    bool fProgressFlag = true;
    bool fAlternateColors = true;
    bool fReady = false;        // constructed: notifications may go out
    bool fSettingWidth = false; // column widths set by the program are not reported
    QColor fViewColor;
    QColor fTextColor;
    QColor fSelectedTextColor;
    QColor fSelectionBarColor;
    int fBaseline = 14;
    QPersistentModelIndex fRemembered; // the selected row while the list lacks the focus
    bool fUnfocused = true;            // without the focus, selections are remembered, not shown
    std::unique_ptr<ListController> fController; // the key and mouse map
    std::unique_ptr<ListCommands> fCommands;
    MarkSpeaker* fSpeaker;
    QPersistentModelIndex fDragOver;    // the folder row highlighted under a drag
    class EditControl* fRenameField = nullptr;
    node_ref fRenameEntry; // the entry the rename field is open on
    std::string fRenameName;
    // A new folder made on a worker (a server's): selected and opened for
    // renaming once a listing of this source shows it.
    std::string fNewFolderToEdit;
    bool fNewFolderListed = false; // a listing started after it was asked for
};

// Colours of the settings are drawn opaque: their alpha byte is ignored.
QColor ToQColor(rgb_color c);
