/*
 * Shows one file in a window: a placeholder first, then a text or image view once a worker has
 * found the file's type. OpenFile starts that job, Identified takes its result and adds the
 * matching menu, and AddText or AddImage connects the view's Loaded signal to the code that sizes
 * the window. Most menu items become messages to MessageReceived, which changes the marks and the
 * view together. Paths to open or dropped are checked on a worker before new viewers are made. At
 * most one of fTextView and fImageView is set, so handlers test for the one they need.
 */
#include "info/ViewerWindow.h"

#include "info/TextView.h"
#include "info/iview.h"
#include "platform/Alerts.h"
#include "platform/Attributes.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"
#include "platform/MimeTypes.h"
#include "platform/OffGui.h"
#include "platform/UniqueFd.h"

#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Relative to the window that opens the viewer: if its content starts at (300, 200), the new one
// starts at (350, 250).
const QRect kOpenedFrame(50, 50, 201, 201);
constexpr int kMinImageWidth = 46;
constexpr int kMinImageExtraHeight = 14 + 1 + 32;

// Shared by all viewers and built at first use, so it can be set before a window exists. It is
// empty until then, which is why it is tested before the call.
std::function<void(const std::vector<std::string>&)>& RefsHandler()
{
    static std::function<void(const std::vector<std::string>&)> handler;
    return handler;
}

// Refs for the paths that name an entry in a folder that can be read.
std::vector<entry_ref> RefsFor(const std::vector<std::string>& paths)
{
    // Paths that give no ref are left out, so the result can be shorter than the input or empty.
    std::vector<entry_ref> refs;
    for (const std::string& path : paths) {
        entry_ref ref;
        if (RefForPath(path, &ref) == B_OK)
            refs.push_back(std::move(ref));
    }
    return refs;
}

QRect ScreenFrame(const QWidget* widget)
{
    const QScreen* screen = widget->screen() ? widget->screen() : QApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The room a scroll area takes beside its content: its frame and one scroll bar.
QSize ScrollAreaExtra(const QAbstractScrollArea* area)
{
    const int frame = 2 * area->frameWidth();
    // The bars' size hints count even while the bars are hidden, so the room is the same before
    // and after they appear.
    return QSize(frame + area->verticalScrollBar()->sizeHint().width(),
        frame + area->horizontalScrollBar()->sizeHint().height());
}
} // namespace

void ViewerWindow::SetRefsHandler(std::function<void(const std::vector<std::string>&)> handler)
{
    RefsHandler() = std::move(handler);
}

ViewerWindow::ViewerWindow(const QRect& frame, const std::string& path, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle("Viewer");
    setGeometry(frame);
    setAcceptDrops(true);
    menuBar()->setObjectName("MenuBar");
    QMenu* file = menuBar()->addMenu("File");
    AddAction(file, "open", "Open", ID_VIEWER_OPEN)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    QAction* close = file->addAction("Close", this, &QWidget::close);
    close->setObjectName("close");
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Quit ends the whole program: every window is asked to close.
    QAction* quit = file->addAction("Quit", qApp, &QApplication::closeAllWindows);
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    OpenFile(frame, path);
}

ViewerWindow::~ViewerWindow()
{
    // The job's callback uses this window, so it is cancelled before the members go.
    fTypeJob.Cancel();
}

QAction* ViewerWindow::AddAction(QMenu* menu, const char* objectName, const QString& text, uint32_t what)
{
    QAction* action = menu->addAction(text);
    // Action finds the item by this name, so the names here and in MessageReceived must match.
    action->setObjectName(objectName);
    // For a wrap item that is off, the click marks it on, this code sets it back to off, and the
    // handler marks it on and applies it. setChecked does not emit triggered, so this does not run
    // again.
    connect(action, &QAction::triggered, this, [this, action, what] {
        // The handler sets the marks itself (as it does for a message from anywhere
        // else): undo the toggle the menu made.
        if (action->isCheckable())
            action->setChecked(!action->isChecked());
        Message message(what);
        MessageReceived(&message);
    });
    return action;
}

QAction* ViewerWindow::Action(const char* objectName) const
{
    // Gives null for an item whose menu is not there: "wrap" and "edge" exist only in a text
    // window, "tfit" only in an image window.
    return findChild<QAction*>(objectName);
}

int32_t ViewerWindow::GetType(const std::string& path, std::vector<std::string>* alerts)
{
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer. Failure adds an alert but
    // does not return, as an unreadable file may still have a type; a missing file therefore
    // collects two alerts and gives -1.
    if (!UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).Valid())
        alerts->push_back("Error opening node!");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        alerts->push_back("Error opening node info!");
        return -1;
    }
    // The type Identify stored; where the volume cannot store one, the sniffed type.
    std::string mime;
    if (ReadAttribute(path, kTypeAttribute, &mime, true) != B_OK || mime.empty()) {
        const FileType* type = SniffFileType(path);
        mime = type ? type->mimeName.toStdString() : std::string();
    }
    // A type stored with its closing zero would not match as plain text. A value of nothing but
    // that zero passes the empty test above and becomes empty here, so the test below must come
    // after.
    if (!mime.empty() && mime.back() == '\0')
        mime.pop_back();
    if (mime.empty()) {
        alerts->push_back("Error getting file type!");
        return -1;
    }
    // Searching back from position 0 can match only at the start, so this is a prefix test:
    // "image/png" gives 2, "text/plain" 1 and "application/pdf" 3.
    if (mime.rfind("image/", 0) == 0)
        return kKindImage;
    if (mime.rfind("text/", 0) == 0)
        return kKindText;
    return 3;
}

void ViewerWindow::OpenFile(const QRect& frame, const std::string& path)
{
    fPath = NormalizePath(path);
    setWindowTitle(DisplayName(LeafName(fPath)));
    fIdentifying = true;
    auto* loading = new QLabel(QString(kLoadingText), this);
    loading->setObjectName("loading");
    loading->setAlignment(Qt::AlignCenter);
    setCentralWidget(loading);
    // The worker gets its own copy of the path and calls a static method, so it does not touch the
    // window, which may close while it runs.
    fTypeJob = RunOffGui(
        this,
        [path = fPath] {
            std::vector<std::string> alerts;
            const int32_t type = GetType(path, &alerts);
            return std::pair{type, std::move(alerts)};
        },
        [this, frame](const std::pair<int32_t, std::vector<std::string>>& found) {
            Identified(frame, found.first, found.second);
        });
}

void ViewerWindow::OpenViewers(const std::vector<std::string>& paths)
{
    RunOffGui(
        this,
        [paths] {
            std::vector<std::string> files;
            for (const std::string& path : paths) {
                struct stat st;
                // stat follows symbolic links, so a link to a regular file passes; folders,
                // devices and missing paths drop out without an alert.
                if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    files.push_back(path);
            }
            return files;
        },
        [this](const std::vector<std::string>& files) {
            for (const std::string& path : files)
                OpenViewerWindow(kOpenedFrame, path, this);
        });
}

void ViewerWindow::HandDropped(const std::vector<std::string>& paths)
{
    // Looking up refs can touch the disk, so a worker does it and the message is built in the
    // callback. If no path gave a ref, no message is handled.
    RunOffGui(this, [paths] { return RefsFor(paths); }, [this](const std::vector<entry_ref>& refs) {
        Message message(B_SIMPLE_DATA);
        for (const entry_ref& ref : refs)
            message.AddRef("refs", ref);
        if (message.HasField("refs"))
            MessageReceived(&message);
    });
}

void ViewerWindow::Identified(const QRect& frame, int32_t type, const std::vector<std::string>& alerts)
{
    // Events run while an alert is up, and closing the window can delete it, so this pointer is
    // tested before a member is used again.
    QPointer<ViewerWindow> alive(this);
    for (const std::string& text : alerts) {
        Alert("Error!", text, {"Ok"}, AlertType::Info);
        if (!alive)
            return; // closed while the alert was up
    }
    // Kinds 3 and -1 become text as well, so a file whose type could not be read still gets a view
    // after its alerts.
    fKind = type == kKindImage ? kKindImage : kKindText;
    if (fKind == kKindImage) {
        QMenu* image = menuBar()->addMenu("Image");
        QAction* fit = AddAction(image, "tfit", "Stretch to Fit", ID_VIEWER_FIT);
        fit->setCheckable(true);
        QMenu* scale = image->addMenu("Scale");
        scale->setObjectName("Scale");
        // The group keeps one scale marked and Qt sets that mark on the click. These items
        // therefore bypass AddAction, which would undo it.
        auto* group = new QActionGroup(this);
        auto addScale = [&](const char* name, const char* text, float value, int32_t mode) {
            QAction* action = scale->addAction(text);
            action->setObjectName(name);
            action->setCheckable(true);
            group->addAction(action);
            connect(action, &QAction::triggered, this, [this, value, mode] {
                Message message(ID_VIEWER_SCALE);
                // Max passes 0 and so sends a mode without a "scale" field.
                if (value > 0)
                    message.AddFloat("scale", value);
                message.AddInt32("scale_mode", mode);
                MessageReceived(&message);
            });
            return action;
        };
        addScale("scale50", "50%", 0.5f, 0);
        addScale("scale100", "100%", 1.0f, 0);
        addScale("scale200", "200%", 2.0f, 0);
        scale->addSeparator();
        addScale("scaleMax", "Max", 0, TImageView::kModeMax)->setChecked(true);
    } else {
        QMenu* text = menuBar()->addMenu("Text");
        AddAction(text, "wrap", "Wrap Text", ID_VIEWER_WRAP)->setCheckable(true);
        QAction* edge = AddAction(text, "edge", "Wrap to Edge", ID_VIEWER_EDGE);
        edge->setCheckable(true);
        edge->setChecked(true);
        // Wrapping starts off, so the edge item is marked but disabled, and fWrapToEdge stays
        // false until Wrap Text is turned on.
        edge->setEnabled(false);
    }
    const QRect rect(0, 0, frame.width(), frame.height());
    if (fKind == kKindText)
        AddText(rect);
    else
        AddImage(rect);
    // Cleared before the signal, so whoever receives Opened finds the view in place. The file's
    // content may still be loading.
    fIdentifying = false;
    emit Opened();
}

void ViewerWindow::AddText(const QRect&)
{
    delete fTextView;
    fTextView = new TextView(this);
    // QMainWindow deletes the central widget it replaces, here the loading label.
    setCentralWidget(fTextView);
    fTextView->setFocus();
    // Connected before Load, so the signal cannot be missed however soon it comes.
    connect(fTextView, &TextView::Loaded, this, &ViewerWindow::SizeToText);
    fTextView->Load(fPath);
}

void ViewerWindow::SizeToText()
{
    // As large as the text, but not past the screen.
    const QRect screen = ScreenFrame(this);
    const QSize extra = ScrollAreaExtra(fTextView);
    // A margin on both sides, the frame and the vertical bar are added, so the longest line fits
    // without scrolling sideways.
    int width = fTextView->LongestLineWidth() + 2 * TextView::kMargin + extra.width();
    const int allLines = fTextView->AllLinesHeight();
    // A negative height from the view counts as a full screen, which the limits below then cut
    // back.
    int height = menuBar()->sizeHint().height() + extra.height() + (allLines < 0 ? screen.height() : allLines);
    // On a screen 1920 wide starting at 0, right() is 1919, so a line too long gives a width of
    // 1819. The left edge is not subtracted; the move at the end brings the window in.
    if (geometry().left() + width > screen.right())
        width = screen.right() - kScreenGap;
    if (geometry().top() + height > screen.bottom())
        height = screen.bottom() - geometry().top() - kScreenGap;
    // Low on the screen the height can come out below zero: with bottom 1079 and top 1000 it is
    // -21, and the floor makes it 60.
    width = std::max(width, 100);
    height = std::max(std::min(height, screen.height()), 60);
    resize(width, height);
    // Opened beside a window far right or low, it moves in to stay on the screen.
    const QRect frame = frameGeometry();
    // QRect's right() is left + width - 1, hence the + 1: a frame 500 wide on a screen from 0 to
    // 1919 may start at 1420 at most. The outer max lets the left and top edges win when the frame
    // is larger than the screen.
    move(std::max(screen.left(), std::min(frame.left(), screen.right() + 1 - frame.width())),
        std::max(screen.top(), std::min(frame.top(), screen.bottom() + 1 - frame.height())));
}

void ViewerWindow::AddImage(const QRect& rect)
{
    delete fImageView;
    fImageView = new TImageView(rect, fPath, 0, 0, this);
    fImageView->SetOrigin(QPoint(0, menuBar()->sizeHint().height()));
    setCentralWidget(fImageView);
    fImageView->setFocus();
    // The image arrives from the decoder; the window then zooms to it.
    fZoomPending = true;
    connect(fImageView, &TImageView::Loaded, this, [this] {
        RedoSizes();
        if (fZoomPending) {
            fZoomPending = false;
            Zoom();
        }
    });
    RedoSizes();
}

void ViewerWindow::RedoSizes()
{
    if (!fImageView)
        return;
    const QRect screen = ScreenFrame(this);
    float mw = 0, mh = 0;
    fImageView->GetMaxSize(&mw, &mh);
    // A negative extent is taken as no limit on that side, so the screen's size stands in.
    if (mw < 0)
        mw = float(screen.width());
    if (mh < 0)
        mh = float(screen.height());
    const QSize extra = ScrollAreaExtra(fImageView);
    const int menu = menuBar()->sizeHint().height();
    const int maxWidth = std::min(int(mw) + extra.width(), screen.width());
    // The menu is taken off before the comparison and added after, so the total stays within the
    // screen. An image 400 by 300 with 20 extra each way and a menu of 25 gives 420 by 345.
    const int maxHeight = std::min(int(mh) + extra.height(), screen.height() - menu) + menu;
    // The minimum must not pass the maximum: an image 10 wide with 20 extra gets 30 for both, not
    // 46.
    const int minWidth = std::min(maxWidth, kMinImageWidth);
    const int minHeight = std::min(maxHeight, menu + kMinImageExtraHeight);
    setMinimumSize(minWidth, minHeight);
    setMaximumSize(maxWidth, maxHeight);
    fZoomSize = QSize(maxWidth, maxHeight);
    if (width() > maxWidth || height() > maxHeight)
        resize(std::min(width(), maxWidth), std::min(height(), maxHeight));
}

void ViewerWindow::Zoom()
{
    // Uses the size RedoSizes stored, so that must have run first.
    resize(fZoomSize);
    // Keep the zoomed window on the screen.
    const QRect screen = ScreenFrame(this);
    QRect frame = geometry();
    // Right and bottom are pulled in before left and top, so a window that cannot fit keeps its
    // top left corner on the screen.
    frame.moveRight(std::min(frame.right(), screen.right()));
    frame.moveBottom(std::min(frame.bottom(), screen.bottom()));
    frame.moveLeft(std::max(frame.left(), screen.left()));
    frame.moveTop(std::max(frame.top(), screen.top()));
    setGeometry(frame);
}

void ViewerWindow::FrameResized(int, int)
{
    // The arguments are unused; the menu handlers pass -1 just to have fWrapToEdge applied. The
    // window can be resized before the text view exists, hence the test.
    if (fTextView)
        fTextView->SetFollowEdge(fWrapToEdge);
}

void ViewerWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FrameResized(width(), height());
}

void ViewerWindow::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_VIEWER_OPEN:
        // The panel is made once and kept, so the signal is connected a single time and its folder
        // carries over.
        if (!fOpenPanel) {
            fOpenPanel = new QFileDialog(this, "Open", QString::fromStdString(HomeFolder()));
            fOpenPanel->setFileMode(QFileDialog::ExistingFiles);
            connect(fOpenPanel, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
                // As B_REFS_RECEIVED opens them: from the last to the first.
                std::vector<std::string> paths;
                for (auto it = files.rbegin(); it != files.rend(); ++it)
                    paths.push_back(NormalizePath(it->toStdString()));
                OpenViewers(paths);
            });
        }
        // Returns at once; the chosen files arrive later through filesSelected.
        fOpenPanel->open();
        break;
    case B_REFS_RECEIVED: {
        // Which of them are files is read on a worker; the viewers open from the last to the first.
        std::vector<std::string> paths;
        entry_ref ref;
        for (int i = message->CountValues("refs") - 1; i >= 0; --i)
            if (message->FindRef("refs", &ref, i))
                paths.push_back(ref.path);
        OpenViewers(paths);
        break;
    }
    case B_SIMPLE_DATA: {
        // Dropped files show in viewers as opened ones do; folders go to the main window.
        std::vector<std::string> paths;
        entry_ref ref;
        for (int i = 0; message->FindRef("refs", &ref, i); ++i)
            paths.push_back(ref.path);
        if (paths.empty())
            break;
        RunOffGui(
            this,
            [paths] {
                std::pair<std::vector<std::string>, std::vector<std::string>> split; // files, the rest
                for (const std::string& path : paths) {
                    struct stat st;
                    // A path stat cannot read counts as no file and goes to the refs handler along
                    // with the folders.
                    const bool file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                    (file ? split.first : split.second).push_back(path);
                }
                return split;
            },
            [this](const std::pair<std::vector<std::string>, std::vector<std::string>>& split) {
                for (const std::string& path : split.first)
                    OpenViewerWindow(kOpenedFrame, path, this);
                if (!split.second.empty() && RefsHandler())
                    RefsHandler()(split.second);
            });
        break;
    }
    case ID_VIEWER_WRAP: {
        if (!fTextView)
            break;
        QAction* wrap = Action("wrap");
        QAction* edge = Action("edge");
        // The message carries no state, so each one flips the mark, whether it came from the menu
        // or elsewhere.
        wrap->setChecked(!wrap->isChecked());
        const bool on = wrap->isChecked();
        fTextView->SetWordWrap(on);
        if (!on)
            fTextView->SetTextWidth(fTextView->LongestLineWidth());
        edge->setEnabled(on);
        // The edge item keeps its mark while disabled, so turning wrapping off and on again brings
        // back the earlier choice.
        fWrapToEdge = on && edge->isChecked();
        FrameResized(-1, -1);
        break;
    }
    case ID_VIEWER_EDGE: {
        QAction* edge = Action("edge");
        // Cleared first, so a disabled edge item leaves it false whatever its mark says.
        fWrapToEdge = false;
        if (edge->isEnabled()) {
            edge->setChecked(!edge->isChecked());
            fWrapToEdge = edge->isChecked();
        }
        FrameResized(-1, -1);
        break;
    }
    case ID_VIEWER_FIT: {
        if (!fImageView)
            break;
        QAction* fit = Action("tfit");
        fit->setChecked(!fit->isChecked());
        const bool stretch = fit->isChecked();
        // The fixed scales cannot be picked while the image is stretched; the menu is found by the
        // name Identified gave it.
        findChild<QMenu*>("Scale")->setEnabled(!stretch);
        fImageView->SetImageScale(0, stretch ? TImageView::kModeStretch : TImageView::kModeFixed);
        RedoSizes();
        break;
    }
    case ID_VIEWER_SCALE: {
        if (!fImageView)
            break;
        float scale = 0;
        int32_t mode = 3;
        message->FindFloat("scale", &scale);
        message->FindInt32("scale_mode", &mode);
        fImageView->SetImageScale(scale, mode);
        // A new scale can change the view's largest size, so the limits are set again and a window
        // beyond them shrinks.
        RedoSizes();
        break;
    }
    default:
        break;
    }
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    // Remote URLs are skipped, and a drop without a local file is left unaccepted.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    if (!paths.empty()) {
        event->acceptProposedAction();
        HandDropped(paths);
    }
}

ViewerWindow* OpenViewerWindow(const QRect& frame, const std::string& path, const QWidget* from)
{
    // window() gives the top-level window even when a child widget asks, so the offset is in
    // screen coordinates.
    const QRect placed = from ? frame.translated(from->window()->geometry().topLeft()) : frame;
    // No parent is passed, so the viewer outlives the window that asked for it. With
    // WA_DeleteOnClose it deletes itself, so the returned pointer must not be used after it
    // closes.
    auto* window = new ViewerWindow(placed, path);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}
