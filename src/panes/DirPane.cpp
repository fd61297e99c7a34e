#include "panes/DirPane.h"

#include "platform/MessageCodes.h"
#include "panes/BarField.h"
#include "panes/DirView.h"
#include "panes/PtlFtr.h"
#include "panes/PTTree.h"
#include "panes/PtlHdr.h"
#include "platform/Entry.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"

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
    fHeader->setVisible(fShowHeader);
    fFooter->setVisible(fShowFooter);
    cvDirList->AttachedToWindow();
}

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

void DirPane::SetPath(const char* path)
{
    if (path)
        cvDirList->SetPath(path);
    // A server being connected to (or listed) says how far that got.
    const ListSource& newest = cvDirList->NewestSource();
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

void DirPane::ShowSelected(const std::string& folder, const std::string& name)
{
    DirView* list = cvDirList;
    auto select = [list, name] {
        const int row = list->FindItem(name);
        if (row >= 0)
            list->Select(row, false);
    };
    const std::string target = NormalizePath(folder);
    if (list->Source().ShowsFolder(target) && !list->IsListing()) {
        select();
        return;
    }
    if (!list->Source().MayLeave())
        return;
    list->Populate(target, [select](int32_t result) {
        if (result == 1)
            select();
    });
    SetPath(nullptr);
}

void DirPane::OpenFilter()
{
    BarField* field = fFooter->FilterField();
    if (!fFooter->FilterFieldShown()) {
        field->setText(QString::fromStdString(cvDirList->Session().QuickFilter()));
        fFooter->ShowFilterField(true);
    }
    if (!fShowFooter) {
        // The filter needs its footer, for as long as it holds.
        fFooter->show();
        ResizeTo(width() - 1, height() - 1);
    }
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void DirPane::FilterEdited(const QString& typed)
{
    cvDirList->Session().SetQuickFilter(typed.toStdString());
}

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

void DirPane::SetShowDotNames(bool show)
{
    cvDirList->Session().SetShowDotNames(show);
}

bool DirPane::ShowsDotNames() const
{
    return cvDirList->Session().ShowsDotNames();
}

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

void DirPane::ResizeTo(int width, int height)
{
    const int bar = BarHeight(font());
    const int hH = fShowHeader ? bar + 1 : 0;
    const bool footer = fShowFooter || fFooter->FilterFieldShown();
    int fH = footer ? bar + 1 : 0;
    if (fStatus) {
        SetFrame(fStatus, kListLeft, height - fH - kStatusHeight, width - 1, kStatusHeight);
        fH += kStatusHeight + 1;
    }
    if (fTree) {
        // The tree takes the left third, the list the rest.
        SetFrame(fTree, 0, hH, width / 3, height - hH - fH);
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
}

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
    default:
        // Unknown codes travel on towards the window.
        if (auto* window = dynamic_cast<Handler*>(this->window()); window && window != this)
            window->MessageReceived(message);
        break;
    }
}
