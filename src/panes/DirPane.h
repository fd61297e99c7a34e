// One pane of the main window: the path header, the directory list (DirView)
// and the status footer, the folder tree beside the list when asked for
// (DirPaneTree.cpp), and while the list shows a server its log and a
// Disconnect button (ListSource::ShowsServerLog). The main window sends its
// commands here; the pane forwards most of them to its list, is the handler of
// the list's notifications (the header, the footer's totals and progress) and
// hands the codes it does not take on to the window.
#pragma once
#include "platform/Message.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>

class BarField;
class OffGuiCall;
class PathCompleter;
class QLabel;
class QListWidget;
namespace typedpath {
struct Target;
}

class DirView;
class PTHeader;
class PTTree;
class PtlFtr;
class QPlainTextEdit;
class QPushButton;

class DirPane : public QWidget, public Handler {
    Q_OBJECT
public:
    // The room a header or footer takes, when shown: its bar and one pixel, more
    // where the font needs a taller bar (BarHeight).
    static constexpr int kBarHeight = 23;

    // `path` null or empty shows "/".
    DirPane(const char* path, const QString& name, const QString& columnLabel, QWidget* parent);
    ~DirPane() override;

    void SetPath(const char* path);
    // Shows `folder` with the row `name` selected once it is listed.
    void ShowSelected(const std::string& folder, const std::string& name);
    DirView* GetDirView() const { return cvDirList; }
    // The pane as a screen reader names it: "Pane 1" for the window's first pane.
    QString AccessibleTitle() const;
    std::string GetPath() const;

    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    int GetSort() const;
    int GetSortMode() const;
    void UseSortAndMode(int column, int mode);

    // Commands of the main window, forwarded to the list.
    void Invoke();
    void NavigateUp();
    void NavigateDown();
    int32_t GetSelected(std::string* out) const;
    std::string GetItemPath() const;
    int64_t GetSize();

    // The quick filter: its field in the footer takes the keys (Enter keeps
    // the filter and gives them back to the list, Escape clears it).
    void OpenFilter();
    // The typed path: the header becomes a field holding the current path,
    // selected; typing offers the folders it may go on with (Tab or the arrow
    // keys pick one), Enter goes where it leads (a file: its folder, the file
    // selected), Escape gives the header back. A path that leads nowhere is
    // told beside the field, which stays.
    void OpenPathField();
    bool PathFieldShown() const;
    BarField* PathField() const { return fPathField; }
    QLabel* PathError() const { return fPathError; }
    QListWidget* Completions() const { return fCompletions; }
    PathCompleter* Completer() const { return fCompleter; }
    // Whether what Enter typed is being looked at (on a worker).
    bool IsLocatingPath() const { return fLocate != nullptr; }

    // Shows or hides the names beginning with ".".
    void SetShowDotNames(bool show);
    bool ShowsDotNames() const;

    // The folder tree beside the list.
    void DoTree();
    void UnDoTree();
    bool IsTree() const { return fTree != nullptr; }
    PTTree* GetTree() const { return fTree; }

    void GetPreferences(bool initial);
    void MakeFocus(bool focused);
    bool GotFocus() const;
    // Lays out the children for a size given as frame width and height (pixels - 1).
    void ResizeTo(int width, int height);

    PTHeader* Header() const { return fHeader; }
    PtlFtr* Footer() const { return fFooter; }
    bool HeaderShown() const { return fShowHeader; }
    bool FooterShown() const { return fShowFooter; }
    // While the list shows an FTP directory: the "Disconnect" button at the right
    // of the header and the status log below the list (null otherwise).
    QPushButton* DisconnectButton() const { return fDisconnect; }
    QPlainTextEdit* StatusLog() const { return fStatus; }

    void MessageReceived(Message* message) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override; // a new font: the bars take its height

private:
    void FocusList();
    void FilterEdited(const QString& typed);
    void CloseFilter(bool clear);
    void PathEdited(const QString& text);
    void PathMoveKey(int key);
    void PathAccepted();
    void GoTo(const typedpath::Target& target);
    void ShowPathError(const QString& text);
    void ClosePathField();
    void ShowCompletions();
    // Puts the completion `row` into the field after the folder typed.
    void TakeCompletion(int row);
    void LayoutPathField();
    // Adds or removes the FTP children to match what the list shows.
    void UpdateFtpChildren();

    DirView* cvDirList = nullptr;
    PTHeader* fHeader = nullptr;
    PtlFtr* fFooter = nullptr;
    PTTree* fTree = nullptr;
    QPushButton* fDisconnect = nullptr;
    QPlainTextEdit* fStatus = nullptr;
    QStringList fEarlyStatus; // lines of a connection whose first listing is still under way
    bool fShowHeader = true;
    bool fShowFooter = true;
    QColor fFocusColor{200, 200, 200};
    BarField* fPathField = nullptr;      // the typed path, over the header while open
    QLabel* fPathError = nullptr;        // beside it: where a path did not lead
    QListWidget* fCompletions = nullptr; // under it: the folders it may go on with
    PathCompleter* fCompleter = nullptr;
    std::string fPathFolderText;         // the field's text up to the part completed
    std::unique_ptr<OffGuiCall> fLocate; // Enter's look at the path typed
};

// Places a widget by the frame convention of the layout code: a frame `width`
// wide covers width + 1 pixels.
void SetFrame(QWidget* widget, int left, int top, int width, int height);
