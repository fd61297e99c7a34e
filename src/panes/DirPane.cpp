/*
 * Builds one pane's widgets, places them and carries control between them. Keys typed in the
 * footer's filter field go straight to the list's session, while a typed path runs from
 * PathEdited() through the completer to ShowCompletions(), and on Enter from PathAccepted()
 * through a lookup off the GUI thread to GoTo(). The list reports back through MessageReceived(),
 * where ID_PANE_CHANGED brings the FTP widgets, the texts and the tree into line with it.
 * ResizeTo() works out the geometry from which parts exist or are shown, so a part is created,
 * shown or hidden first and ResizeTo() called after. Sizes are passed around as pixels minus one,
 * hence the many calls with width() - 1 and height() - 1.
 */
#include "panes/DirPane.h"

#include "platform/MessageCodes.h"
#include "panes/BarField.h"
#include "panes/ArchiveSource.h"
#include "panes/DirView.h"
#include "panes/OffGuiCall.h"
#include "panes/PathCompleter.h"
#include "panes/TypedPath.h"
#include "panes/PtlFtr.h"
#include "panes/PTTree.h"
#include "panes/PtlHdr.h"
#include "platform/Entry.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QPushButton>
#include <QResizeEvent>

namespace {
constexpr rgb_color kDefaultFocusColor{200, 200, 200, 200};
const QColor kPaneColor(216, 216, 216);
constexpr int kListLeft = 2;
constexpr int kDisconnectWidth = 100; // taken from the header's right end
constexpr int kStatusHeight = 80;     // the FTP status log below the list
} // namespace

// A frame width of 99 gives a widget of 100 pixels. Sizes below zero, which ResizeTo() can produce
// when the pane is lower than its bars, end as 0: a height of -16 becomes -15 and is then raised
// to 0.
void SetFrame(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, std::max(0, width + 1), std::max(0, height + 1));
}

DirPane::DirPane(const char* path, const QString& name, const QString& columnLabel, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPaneColor);
    setPalette(pal);

    // Must come before the children are made: the header takes fFocusColor in its constructor. The
    // argument true makes it stop after reading the settings, since the list and the bars it would
    // otherwise update are still null.
    GetPreferences(true);
    const std::string start = (path && *path) ? path : "/";
    fHeader = new PTHeader(DisplayName(start), fFocusColor, this);
    fHeader->setObjectName(name + "str");
    cvDirList = new DirView(start, columnLabel, this);
    fFooter = new PtlFtr(this);
    connect(fHeader, &PTHeader::clicked, this, &DirPane::FocusList);
    connect(fFooter, &PtlFtr::clicked, this, &DirPane::FocusList);
    BarField* filter = fFooter->FilterField();
    connect(filter, &QLineEdit::textEdited, this, &DirPane::FilterEdited);
    connect(filter, &BarField::accepted, this, [this] { CloseFilter(false); });
    connect(filter, &BarField::cancelled, this, [this] { CloseFilter(true); });
    fPathField = new BarField(fHeader);
    fPathField->setObjectName("PathField");
    fPathField->setAccessibleName(QStringLiteral("Go to path"));
    fPathField->hide();
    fPathError = new QLabel(fHeader);
    fPathError->setObjectName("PathError");
    fPathError->setStyleSheet(QStringLiteral("color: #a00000"));
    fPathError->hide();
    // A child of the pane, not of the header, so that it can hang down over the list without being
    // clipped to the bar. It takes no focus: the keys stay in the path field, which passes the
    // moving ones on to PathMoveKey().
    fCompletions = new QListWidget(this);
    fCompletions->setObjectName("Completions");
    fCompletions->setFocusPolicy(Qt::NoFocus);
    fCompletions->setAccessibleName(QStringLiteral("Folders"));
    fCompletions->hide();
    fCompleter = new PathCompleter(this);
    connect(fPathField, &QLineEdit::textEdited, this, &DirPane::PathEdited);
    connect(fPathField, &BarField::moveKey, this, &DirPane::PathMoveKey);
    connect(fPathField, &BarField::accepted, this, &DirPane::PathAccepted);
    connect(fPathField, &BarField::cancelled, this, &DirPane::ClosePathField);
    connect(fCompleter, &PathCompleter::completed, this, &DirPane::ShowCompletions);
    // A click takes the folder and at once asks for the folders inside it. PathEdited() is called
    // by hand because QLineEdit::setText() does not emit textEdited.
    connect(fCompletions, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        TakeCompletion(fCompletions->row(item));
        PathEdited(fPathField->text());
    });
    fHeader->setVisible(fShowHeader);
    fFooter->setVisible(fShowFooter);
    cvDirList->AttachedToWindow();
}

// The list is deleted here and not left to QWidget's destructor, which deletes the children only
// after this class's own members have been destroyed.
DirPane::~DirPane()
{
    UnDoTree();
    // The list stops its listing and watching itself; nothing may reach us after.
    delete cvDirList;
    cvDirList = nullptr;
}

void DirPane::FocusList()
{
    cvDirList->setFocus(Qt::MouseFocusReason);
}

// With null it goes nowhere and only brings the header, footer and accessible name up to date; the
// other methods call it that way after they have started a listing themselves.
void DirPane::SetPath(const char* path)
{
    if (path)
        cvDirList->SetPath(path);
    // A server being connected to (or listed) says how far that got.
    const ListSource& newest = cvDirList->NewestSource();
    // While the newest source is a server its text wins, even if the list still shows the folder
    // from before; otherwise the list's own text is used.
    const QString header = newest.ShowsServerLog() ? newest.HeaderText() : cvDirList->HeaderText();
    fHeader->SetText(header);
    fFooter->SetText(QString::fromStdString(cvDirList->GetFiles()));
    // A filter cleared by the list (another folder shown) takes its field along.
    if (fFooter->FilterFieldShown() && !fFooter->FilterField()->hasFocus()
        && cvDirList->Session().QuickFilter().empty())
        fFooter->ShowFilterField(false);
    // A screen reader says which pane has the focus and what it shows.
    cvDirList->setAccessibleName(AccessibleTitle() + QStringLiteral(": ") + header);
    fHeader->update();
    fFooter->update();
}

// Selects at once when the folder is already on show and settled, else starts a listing and
// selects when that ends. A name that is not found leaves the selection alone.
void DirPane::ShowSelected(const std::string& folder, const std::string& name)
{
    DirView* list = cvDirList;
    // Captures the name by value because the lambda may run long after this method has returned,
    // when the listing is done.
    auto select = [list, name] {
        const int row = list->FindItem(name);
        if (row >= 0)
            list->Select(row, false);
    };
    // The normalized form is used both for the comparison with the folder on show and for the
    // listing.
    const std::string target = NormalizePath(folder);
    if (list->Source().ShowsFolder(target) && !list->IsListing()) {
        select();
        return;
    }
    if (!list->Source().MayLeave())
        return;
    // Only a result of 1 selects; with another one the rows may not be those of the target folder.
    list->Populate(target, [select](int32_t result) {
        if (result == 1)
            select();
    });
    SetPath(nullptr);
}

void DirPane::OpenFilter()
{
    BarField* field = fFooter->FilterField();
    // The field is filled from the session only when it was closed. setText() emits no textEdited,
    // so filling it does not set the filter again.
    if (!fFooter->FilterFieldShown()) {
        field->setText(QString::fromStdString(cvDirList->Session().QuickFilter()));
        fFooter->ShowFilterField(true);
    }
    if (!fShowFooter) {
        // The filter needs its footer, for as long as it holds.
        fFooter->show();
        // Comes after ShowFilterField(true), because ResizeTo() keeps room for a footer that is
        // switched off only while the filter field is shown.
        ResizeTo(width() - 1, height() - 1);
    }
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void DirPane::FilterEdited(const QString& typed)
{
    cvDirList->Session().SetQuickFilter(typed.toStdString());
}

// Enter passes false and Escape true. With a filter still in force the field stays on show and
// only the focus moves; with an empty one, the field goes, and the footer too if the settings hide
// it.
void DirPane::CloseFilter(bool clear)
{
    if (clear)
        cvDirList->Session().SetQuickFilter({});
    if (cvDirList->Session().QuickFilter().empty()) {
        fFooter->ShowFilterField(false);
        if (!fShowFooter) {
            fFooter->hide();
            ResizeTo(width() - 1, height() - 1);
        }
    }
    FocusList();
    SetPath(nullptr);
}

// Asks isHidden() and not isVisible(): the latter is also false while a parent is hidden, as the
// header is in OpenPathField() at the moment the field is shown.
bool DirPane::PathFieldShown() const
{
    return !fPathField->isHidden();
}

void DirPane::OpenPathField()
{
    const ListSource& source = cvDirList->Source();
    // An archive's folder is typed as the archive's path and the folder in it.
    const QString path = source.ShowsArchive() ? source.HeaderText() : QString::fromStdString(cvDirList->GetPath());
    fPathField->setText(path);
    fPathError->hide();
    fCompletions->hide();
    // The field is shown before ResizeTo() runs, since PathFieldShown() is what makes room for a
    // header the settings hide.
    fPathField->show();
    if (!fShowHeader)
        fHeader->show();
    ResizeTo(width() - 1, height() - 1);
    fPathField->setFocus(Qt::ShortcutFocusReason);
    fPathField->selectAll();
}

// Splits the text after its last slash: "/home/us" gives the folder text "/home/" and the prefix
// "us". Text without a slash is all prefix and is completed in the list's current folder, by way
// of ".". An error shown for the previous text is taken away first, and the field gets its room
// back.
void DirPane::PathEdited(const QString& text)
{
    fPathError->hide();
    LayoutPathField();
    const std::string typed = text.toStdString();
    const size_t slash = typed.rfind('/');
    // Kept exactly as typed, not made absolute, so that TakeCompletion() can put a name after it
    // without rewriting what the user wrote.
    fPathFolderText = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
    const std::string folder
        = typedpath::Absolute(fPathFolderText.empty() ? std::string(".") : fPathFolderText, cvDirList->GetPath());
    // Nothing is offered when the folder cannot be made absolute, or for a leading "~" with no
    // slash yet, which would otherwise be looked up as a name in the current folder.
    if (folder.empty() || (fPathFolderText.empty() && typed.rfind('~', 0) == 0)) {
        fCompleter->Complete({}, {});
        fCompletions->hide();
        return;
    }
    fCompleter->Complete(folder, prefix);
}

void DirPane::ShowCompletions()
{
    // Matches can arrive after the field was closed; they must not open the list again.
    if (!PathFieldShown())
        return;
    fCompletions->clear();
    for (const std::string& name : fCompleter->Matches())
        fCompletions->addItem(DisplayName(name) + QStringLiteral("/"));
    if (fCompletions->count() == 0) {
        fCompletions->hide();
        return;
    }
    // Laid out while still hidden, which LayoutPathField() allows once there are entries, so the
    // list appears at its right size.
    LayoutPathField();
    fCompletions->show();
    fCompletions->raise();
}

// Builds the text from fPathFolderText and not from the field, so moving through the rows replaces
// the last name instead of adding to it. The text set this way emits no textEdited, so the matches
// stay as they are until a caller runs PathEdited().
void DirPane::TakeCompletion(int row)
{
    const std::vector<std::string>& matches = fCompleter->Matches();
    if (row < 0 || size_t(row) >= matches.size())
        return;
    fCompletions->setCurrentRow(row);
    fPathField->setText(QString::fromStdString(fPathFolderText + matches[size_t(row)] + "/"));
}

// Tab completes or steps into a folder; the other keys move the current row, with the field
// following it. Nothing happens while the list is hidden or empty.
void DirPane::PathMoveKey(int key)
{
    const std::vector<std::string>& matches = fCompleter->Matches();
    const int count = int(matches.size());
    if (fCompletions->isHidden() || count == 0)
        return;
    const int current = fCompletions->currentRow();
    if (key == Qt::Key_Tab) {
        if (current >= 0) {
            // The folder picked: its own folders come next.
            PathEdited(fPathField->text());
            return;
        }
        // One folder: taken; several: as much as they share.
        std::string shared = matches.front();
        // Cuts the first match down to the beginning that all the matches share: "Documents" and
        // "Downloads" leave "Do". If "D" was typed, the field grows to "Do"; if "Do" was typed
        // already, nothing is gained and the first match is taken instead.
        for (const std::string& name : matches) {
            size_t n = 0;
            while (n < shared.size() && n < name.size() && shared[n] == name[n])
                ++n;
            shared.resize(n);
        }
        if (count == 1) {
            TakeCompletion(0);
            PathEdited(fPathField->text());
        } else if (shared.size() > fCompleter->Prefix().size()) {
            fPathField->setText(QString::fromStdString(fPathFolderText + shared));
            PathEdited(fPathField->text());
        } else {
            TakeCompletion(0);
        }
        return;
    }
    // A page is one row less than fits, and at least 1: a list 200 pixels high with rows of 20
    // moves by 9. The inner max() keeps the division from a row height of 0 or -1.
    const int page = std::max(1, fCompletions->height() / std::max(1, fCompletions->sizeHintForRow(0)) - 1);
    int next = current;
    switch (key) {
    case Qt::Key_Down: next = current + 1; break;
    case Qt::Key_Up:
    case Qt::Key_Backtab: next = current - 1; break;
    case Qt::Key_PageDown: next = current + page; break;
    case Qt::Key_PageUp: next = current - page; break;
    default: return;
    }
    // With no current row, current is -1, so Down leads to row 0, and Up, at -2, is held at row 0
    // as well. Moves past either end stop there and do not wrap.
    TakeCompletion(std::clamp(next, 0, count - 1));
}

// The path is made absolute here, against the folder on show when Enter is pressed, and copied
// into the worker's lambda, so later edits of the field do not change what is looked up.
void DirPane::PathAccepted()
{
    const std::string path = typedpath::Absolute(fPathField->text().toStdString(), cvDirList->GetPath());
    fCompletions->hide();
    if (path.empty()) {
        ShowPathError(QStringLiteral("Type the path of a folder or file on this computer"));
        return;
    }
    fLocate = OffGuiCall::Start<typedpath::Target>(
        this, [path] { return typedpath::Locate(path); },
        [this](typedpath::Target& target) {
            fLocate.reset();
            GoTo(target);
        });
}

void DirPane::ShowPathError(const QString& text)
{
    // The tool tip holds the full text: LayoutPathField() measures and shortens from it, as the
    // label's own text may already be cut. The label must be shown before that call, which gives a
    // hidden one no room.
    fPathError->setToolTip(text);
    fPathError->setAccessibleName(text);
    fPathError->setText(text);
    fPathError->show();
    LayoutPathField();
}

// A missing target leaves the field open with the error beside it. For the other kinds the field
// is closed first, which gives the focus back to the list before it moves on.
void DirPane::GoTo(const typedpath::Target& target)
{
    using Kind = typedpath::Target::Kind;
    if (target.kind == Kind::Missing) {
        ShowPathError(QString::fromStdString(target.error));
        return;
    }
    ClosePathField();
    switch (target.kind) {
    case Kind::Folder: SetPath(target.folder.c_str()); break;
    case Kind::File: ShowSelected(target.folder, target.select); break;
    case Kind::InArchive: {
        // Asked before the archive source is made, as in ShowSelected(); on a refusal the list
        // stays where it is, though the path field is closed by then.
        if (!cvDirList->Source().MayLeave())
            return;
        DirView* list = cvDirList;
        // The list's parent folder argument is the folder holding the archive, and the directory
        // is the place inside it. An empty select means that the path named a folder, so no row is
        // looked for.
        list->Show(std::make_unique<ArchiveSource>(target.archive, ParentPath(target.archive), target.directory),
            [list, select = target.select](int32_t result) {
                if (result == 1 && !select.empty())
                    if (const int row = list->FindItem(select); row >= 0)
                        list->Select(row, false);
            });
        SetPath(nullptr);
        break;
    }
    case Kind::Missing: break;
    }
}

// Also ends what was under way: the handle of a lookup is let go, and the completer gets an empty
// request. The field is hidden before ResizeTo(), which would otherwise still reserve the header's
// room.
void DirPane::ClosePathField()
{
    fLocate.reset();
    fCompleter->Complete({}, {});
    fPathField->hide();
    fPathError->hide();
    fCompletions->hide();
    if (!fShowHeader)
        fHeader->hide();
    ResizeTo(width() - 1, height() - 1);
    FocusList();
}

// Shares the header between the field and the error, and hangs the completions below the field. It
// reads the header's size, so ResizeTo() calls it last, after placing the header.
void DirPane::LayoutPathField()
{
    if (!PathFieldShown())
        return;
    const int w = fHeader->width();
    const int h = fHeader->height();
    int errorWidth = 0;
    // The error gets its text width plus 12, but no more than half the header. In a header of 600
    // pixels a text of 200 gets 212 and starts at 388; one of 500 is held to 300 and shortened to
    // 296.
    if (!fPathError->isHidden()) {
        // The whole text is its tool tip (and its accessible name); it is shortened to fit.
        errorWidth = std::min(w / 2, fPathError->fontMetrics().horizontalAdvance(fPathError->toolTip()) + 12);
        fPathError->setGeometry(w - errorWidth, 1, errorWidth - 4, h - 2);
        fPathError->setText(fPathError->fontMetrics().elidedText(fPathError->toolTip(), Qt::ElideMiddle, errorWidth - 4));
    }
    fPathField->setGeometry(PTHeader::kMarkWidth + 3, 2, std::max(w - PTHeader::kMarkWidth - 6 - errorWidth, 10), h - 4);
    if (!fCompletions->isHidden() || fCompletions->count() > 0) {
        // At most ten rows are given room; the list scrolls to the others.
        const int rows = std::min(fCompletions->count(), 10);
        const int rowHeight = std::max(fCompletions->sizeHintForRow(0), fontMetrics().height());
        fCompletions->setGeometry(fPathField->x(), fHeader->y() + h, std::min(fPathField->width(), 480),
            rows * rowHeight + 2 * fCompletions->frameWidth());
    }
}

void DirPane::SetShowDotNames(bool show)
{
    cvDirList->Session().SetShowDotNames(show);
}

bool DirPane::ShowsDotNames() const
{
    return cvDirList->Session().ShowsDotNames();
}

// Only a number after "pane" is rewritten: for "panel" the rest, "l", does not convert, and the
// name is returned unchanged.
QString DirPane::AccessibleTitle() const
{
    // "pane2" (the window's name for its second pane) reads "Pane 2".
    const QString name = objectName();
    bool numbered = false;
    if (name.startsWith(QStringLiteral("pane")))
        name.mid(4).toInt(&numbered);
    return numbered ? QStringLiteral("Pane ") + name.mid(4) : name;
}

std::string DirPane::GetPath() const
{
    return cvDirList->GetPath();
}

int DirPane::ColumnWidth(int column) const
{
    return cvDirList->ColumnWidth(column);
}

void DirPane::SetColumnWidth(int column, int width)
{
    cvDirList->SetColumnWidth(column, width);
}

int DirPane::GetSort() const
{
    return cvDirList->GetSort();
}

int DirPane::GetSortMode() const
{
    return cvDirList->GetSortMode();
}

void DirPane::UseSortAndMode(int column, int mode)
{
    cvDirList->SetSortMode(column, mode);
}

void DirPane::Invoke()
{
    cvDirList->Invoke();
}

void DirPane::NavigateUp()
{
    cvDirList->NavigateUp();
}

void DirPane::NavigateDown()
{
    cvDirList->NavigateDown();
}

int32_t DirPane::GetSelected(std::string* out) const
{
    return cvDirList->GetSelected(out);
}

std::string DirPane::GetItemPath() const
{
    return cvDirList->GetItemPath();
}

int64_t DirPane::GetSize()
{
    return cvDirList->Commands().GetSize();
}

// Called with true from the constructor, before any child exists, and with false when settings
// have changed.
void DirPane::GetPreferences(bool initial)
{
    fFocusColor = ToQColor(GetPrefColor(keys::SelectionBar, kDefaultFocusColor));
    fShowHeader = GetPrefBool(keys::ShowHeader, true);
    fShowFooter = GetPrefBool(keys::ShowFooter, true);
    if (initial)
        return;
    // Rows format their texts and take their colours when drawn: re-sorting (the
    // case rule may have changed) and a redraw show the new settings without
    // reading the folder again.
    cvDirList->GetPreferences();
    cvDirList->PostPopulate();
    fHeader->SetFocusColor(fFocusColor);
    fHeader->setVisible(fShowHeader);
    fFooter->setVisible(fShowFooter);
    if (fTree) {
        // Rebuilt so that it takes the new colours.
        UnDoTree();
        DoTree();
    }
    ResizeTo(width() - 1, height() - 1);
}

// The mark in the header is the only record of the pane being the active one: GotFocus() reads it
// back, so it can differ from Qt's keyboard focus.
void DirPane::MakeFocus(bool focused)
{
    fHeader->SetSelected(focused);
}

bool DirPane::GotFocus() const
{
    return fHeader->GetSelected();
}

void DirPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResizeTo(event->size().width() - 1, event->size().height() - 1);
}

void DirPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ResizeTo(width() - 1, height() - 1);
}

// Takes the bars off the height and gives the list the rest. For a pane of 400 by 300 pixels it
// gets 399 and 299; with a bar of 22, the header covers rows 0 to 22, the list 23 to 276, and the
// footer starts at 277.
void DirPane::ResizeTo(int width, int height)
{
    const int bar = BarHeight(font());
    const bool header = fShowHeader || PathFieldShown();
    const int hH = header ? bar + 1 : 0;
    const bool footer = fShowFooter || fFooter->FilterFieldShown();
    int fH = footer ? bar + 1 : 0;
    if (fStatus) {
        SetFrame(fStatus, kListLeft, height - fH - kStatusHeight, width - 1, kStatusHeight);
        // Counting the log as part of the footer's height lifts the list above it; the 1 is the
        // extra pixel a frame covers.
        fH += kStatusHeight + 1;
    }
    if (fTree) {
        // The tree takes the left third, the list the rest.
        SetFrame(fTree, 0, hH, width / 3, height - hH - fH);
        // With a width of 399 the tree's frame is 133 and covers columns 0 to 133; the list starts
        // at 134 and its 265 reach column 399.
        SetFrame(cvDirList, width / 3 + 1, hH, 2 * width / 3 - 1, height - hH - fH);
    } else {
        SetFrame(cvDirList, kListLeft, hH, width - 1, height - hH - fH);
    }
    if (fDisconnect) {
        SetFrame(fHeader, 0, 0, width - kDisconnectWidth, bar);
        SetFrame(fDisconnect, width - kDisconnectWidth + 1, 0, kDisconnectWidth - 1, bar);
        fDisconnect->setVisible(fShowHeader);
    } else {
        SetFrame(fHeader, 0, 0, width, bar);
    }
    if (footer) {
        fFooter->move(0, height - bar);
        fFooter->ResizeTo(width, bar);
    }
    if (fShowHeader) {
        fHeader->update();
        fFooter->update();
    }
    LayoutPathField();
}

// Does nothing unless the state has changed. fStatus serves as the flag for both widgets, so the
// button and the log must be made and deleted together.
void DirPane::UpdateFtpChildren()
{
    // From the moment a connection is being made until the list has left the server.
    const bool ftp = cvDirList->NewestSource().ShowsServerLog();
    if (!ftp)
        fEarlyStatus.clear();
    if (ftp == (fStatus != nullptr))
        return;
    if (ftp) {
        UnDoTree(); // the server's list takes the whole width
        fDisconnect = new QPushButton("Disconnect", this);
        fDisconnect->setObjectName("ButtonDisconnect");
        fDisconnect->setFocusPolicy(Qt::NoFocus);
        connect(fDisconnect, &QPushButton::clicked, this, [this] {
            Message message(ID_FTP_DISCONNECT);
            MessageReceived(&message);
        });
        fStatus = new QPlainTextEdit(this);
        fStatus->setObjectName("StatusWindow");
        fStatus->setReadOnly(true);
        fStatus->setFocusPolicy(Qt::NoFocus);
        fStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Status lines that came before the log existed are shown first, in the order they
        // arrived; later ones are appended directly.
        for (const QString& line : fEarlyStatus)
            fStatus->appendPlainText(line);
        fEarlyStatus.clear();
        fDisconnect->show();
        fStatus->show();
        // The newest line in view once the log has its size.
        QTimer::singleShot(0, fStatus, [log = fStatus] { log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum()); });
    } else {
        // The log of a connection goes with it.
        delete fDisconnect;
        delete fStatus;
        fDisconnect = nullptr;
        fStatus = nullptr;
    }
    ResizeTo(width() - 1, height() - 1);
}

// Takes the notifications by code. The listing codes work on the list and its source, the progress
// codes only on the footer.
void DirPane::MessageReceived(Message* message)
{
    if (!cvDirList || !fFooter)
        return; // still being built
    switch (message->what) {
    case ID_FTP_STATUS:
        if (fStatus) {
            fStatus->appendPlainText(QString::fromStdString(message->GetString("status")));
            fStatus->verticalScrollBar()->setValue(fStatus->verticalScrollBar()->maximum()); // the newest line
        } else if (fEarlyStatus.size() < 1000) {
            fEarlyStatus << QString::fromStdString(message->GetString("status"));
        }
        break;
    case ID_FTP_DISCONNECT:
        // Back to the local folder shown before connecting; a connection still
        // being made is given up.
        if (cvDirList->NewestSource().ShowsServerLog() || cvDirList->Source().ShowsServerLog()) {
            cvDirList->Populate(cvDirList->GetPath());
            UpdateFtpChildren();
            SetPath(nullptr);
        }
        break;
    case ID_FTP_REFRESH:
        if (cvDirList->Source().ShowsServerLog())
            cvDirList->Refresh();
        break;
    case ID_PANE_CHANGED:
        // Runs before the test of fTree, because it removes the tree when a server's list begins.
        UpdateFtpChildren();
        SetPath(nullptr);
        if (fTree)
            fTree->ExpandToPath(cvDirList->GetPath());
        break;
    case ID_TREE_SELECT:
        if (fTree) {
            const std::string folder = fTree->SelectedPath();
            if (!folder.empty()) {
                cvDirList->SetPath(folder.c_str());
                if (!cvDirList->hasFocus())
                    cvDirList->setFocus(Qt::OtherFocusReason);
            }
        }
        break;
    case ID_PROGRESS_START:
        fFooter->Start(100);
        break;
    case ID_PROGRESS_STOP:
        fFooter->Stop();
        break;
    case ID_PROGRESS_STEP:
        fFooter->Update(message->GetInt32("count", 1));
        break;
    case ID_PROGRESS_MAX:
        fFooter->SetMax(message->GetInt32("maxvalue", 100));
        break;
    // The test against this keeps a pane that is its own top-level window from calling itself
    // without end.
    default:
        // Unknown codes travel on towards the window.
        if (auto* window = dynamic_cast<Handler*>(this->window()); window && window != this)
            window->MessageReceived(message);
        break;
    }
}
