#include "app/VantorWindow.h"
#include "panes/Place.h"

#include "app/AppWindows.h"

#include "ftp/FtpConnect.h"

#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/OffGuiCall.h"
#include "platform/Entry.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/PercentEncoding.h"
#include "platform/Worker.h"
#include "settings/Common.h"
#include "settings/DesktopColors.h"
#include "settings/KeyMap.h"
#include "settings/SettingsKeys.h"
#include "settings/zstring.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace {
constexpr int kDefaultSort = 1;
constexpr int kDefaultMode = 0;
constexpr int kColumnKeys = 4;
// Pane types of the settings file and of AddFilePane.
constexpr int kListType = 0;
// SaveSettings writes these two numbers to the settings file, so changing them would make stored
// panes come back as the wrong type.
constexpr int kTreeType = 1;

// The area under the menu bar that holds the panes; it lays them out itself.
class PaneArea : public QWidget {
public:
    explicit PaneArea(VantorWindow* window) : QWidget(window), fWindow(window) { setObjectName("PaneArea"); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // FrameResized takes sizes as right minus left, one less than the pixel count: an area 800
        // pixels wide is passed as 799.
        fWindow->FrameResized(event->size().width() - 1, event->size().height() - 1);
    }

private:
    VantorWindow* fWindow;
};

// What a path given from outside names (the look-up's result).
constexpr int kOutsideFolder = 0;
constexpr int kOutsideFile = 1;
constexpr int kOutsideMissing = 2;

// A pane's history as settings lines (after the other keys): the places whose
// lines fit the file's format, the one shown, the rows selected there.
void AddHistoryEntries(const PlaceHistory& history, int pane, std::vector<std::pair<std::string, std::string>>* entries)
{
    auto fits = [](const std::string& key, const std::string& value) { return key.size() + 1 + value.size() <= kMaxSettingLine; };
    std::vector<std::pair<std::string, std::string>> kept; // place text, encoded row
    size_t current = 0;
    for (size_t i = 0; i < history.Count(); ++i) {
        const std::string text = history.At(i).Text();
        if (!fits(keys::PaneHistoryPlace(pane, PlaceHistory::kMaxPlaces), text))
            continue; // a path too long for a line: that place is not kept
        if (i <= history.Current())
            current = kept.size();
        std::string row = PercentEncoded(history.At(i).select);
        if (!fits(keys::PaneHistoryRow(pane, PlaceHistory::kMaxPlaces), row))
            row.clear();
        kept.emplace_back(text, row);
    }
    entries->emplace_back(keys::PaneHistory(pane), pt::itoa(int(kept.size())));
    entries->emplace_back(keys::PaneHistoryAt(pane), pt::itoa(int(current)));
    for (size_t i = 0; i < kept.size(); ++i) {
        entries->emplace_back(keys::PaneHistoryPlace(pane, i), kept[i].first);
        entries->emplace_back(keys::PaneHistoryRow(pane, i), kept[i].second);
    }
}

// Reads back what AddHistoryEntries wrote; what is not a place is left out.
void RestoreHistory(PlaceHistory& history, int pane)
{
    std::string value;
    if (!GetPref(keys::PaneHistory(pane), &value))
        return;
    const int count = std::clamp(pt::atoi(value), 0, int(PlaceHistory::kMaxPlaces));
    const int at = GetPref(keys::PaneHistoryAt(pane), &value) ? pt::atoi(value) : count - 1;
    std::vector<Place> places;
    size_t current = 0;
    for (int i = 0; i < count; ++i) {
        if (!GetPref(keys::PaneHistoryPlace(pane, size_t(i)), &value))
            continue;
        std::optional<Place> place = Place::FromText(value);
        if (!place)
            continue;
        std::string row;
        if (GetPref(keys::PaneHistoryRow(pane, size_t(i)), &value) && StrictlyPercentDecoded(value, &row)
            && row.find('/') == std::string::npos && row.find('\0') == std::string::npos)
            place->select = row;
        if (i <= at)
            current = places.size();
        places.push_back(std::move(*place));
    }
    history.Restore(std::move(places), current);
}

// "1" to "9", then "0" for the tenth pane: the digits of the Windows menu.
QString PaneDigit(int number)
{
    return QString::number(number % 10);
}
} // namespace

VantorWindow::VantorWindow(const QRect& frame, const QString& title) : fPaneArea(new PaneArea(this))
{
    setObjectName("VantorWindow");
    AppWindows::Install(); // what the panes open of other windows
    setWindowTitle(title);
    UseDesktopPalette(QApplication::palette());
    setCentralWidget(fPaneArea);
    setGeometry(frame);
    watch_node({}, B_WATCH_MOUNT, this);
}

// The icon's resources live in this static library: their registration is called
// for, or the linker would leave them out of the program.
static void RegisterIconResources()
{
    Q_INIT_RESOURCE(pantrel_icons);
}

QIcon VantorWindow::ProgramIcon()
{
    RegisterIconResources();
    QIcon builtIn;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QString(":/pantrel/icons/hicolor/%1x%1/apps/pantrel.png").arg(size), QSize(size, size));
    builtIn.addFile(":/pantrel/pantrel.svg"); // where the SVG plugin is installed, at any size
    return QIcon::fromTheme("pantrel", builtIn);
}

VantorWindow::~VantorWindow()
{
    stop_watching(this);
    for (DirPane* pane : blPaneList)
        delete pane;
    blPaneList.clear();
}

DirPane* VantorWindow::PaneAt(int index) const
{
    return index >= 0 && index < CountPanes() ? blPaneList[size_t(index)] : nullptr;
}

// Compares addresses and never looks into the pane, so null or a pointer to a deleted pane simply
// gives -1.
int VantorWindow::IndexOfPane(const DirPane* pane) const
{
    for (int i = 0; i < CountPanes(); ++i)
        if (blPaneList[size_t(i)] == pane)
            return i;
    return -1;
}

// Does nothing when ten panes exist. Otherwise the new pane goes to the right end and is named by
// its position: the third becomes "pane3" with digit 3, the tenth "pane10" with digit 0.
void VantorWindow::AddFilePane(const std::string& path, int type, int sort, int mode)
{
    if (CountPanes() >= kMaxPanes)
        return;
    SettingsReadBatch batch; // the new pane reads its display settings
    const int n = CountPanes();
    auto* pane = new DirPane(path.c_str(), "pane" + QString::number(n + 1), PaneDigit(n + 1), fPaneArea);
    blPaneList.push_back(pane);
    pane->show();
    // The new pane takes the focus; SetPath relies on this to find the pane it has just added.
    pane->GetDirView()->setFocus(Qt::OtherFocusReason);
    LayoutPanes();
    if (type == kTreeType)
        pane->DoTree();
    pane->UseSortAndMode(sort, mode);
}

void VantorWindow::RemovePane(DirPane* pane)
{
    const int index = IndexOfPane(pane);
    if (index < 0)
        return;
    // The pane leaves the list before it is deleted, so a lookup made while it is destroyed no
    // longer finds it.
    blPaneList.erase(blPaneList.begin() + index);
    delete pane;
    RenumberPanes();
    LayoutPanes();
}

// Closes the gap a removed pane leaves: without the second of three, "pane3" becomes "pane2" with
// digit 2, so the digits still match the items of the Windows menu.
void VantorWindow::RenumberPanes()
{
    for (int i = 0; i < CountPanes(); ++i) {
        blPaneList[size_t(i)]->setObjectName("pane" + QString::number(i + 1));
        blPaneList[size_t(i)]->GetDirView()->SetColumnLabel(PaneDigit(i + 1));
    }
}

void VantorWindow::LayoutPanes()
{
    FrameResized(fPaneArea->width() - 1, fPaneArea->height() - 1);
}

void VantorWindow::FrameResized(int width, int height)
{
    const int n = CountPanes();
    if (n == 0)
        return;
    // Equal widths in floating point; each pane starts one pixel right of the
    // previous pane's right edge, so they touch without overlapping.
    const double w = double(width) / n;
    // The running edge stays unrounded, so rounding errors do not add up. For width 800 and three
    // panes w is 266.67: the first two end at 267 and 534, and the panes start at 0, 268 and 535.
    double left = 0;
    for (int i = 0; i < n; ++i) {
        DirPane* pane = blPaneList[size_t(i)];
        const int x = int(std::lround(left));
        const int right = int(std::lround(left + w));
        SetFrame(pane, x, 0, right - x, height);
        left = left + w + 1;
    }
}

// Climbs from the window's focus widget to the pane around it. Qt remembers that widget while the
// window is inactive or not yet shown, so this also works during start. A DirPane that is not in
// the list is passed over.
DirPane* VantorWindow::GetFocusedPane() const
{
    QWidget* focus = focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (auto* pane = qobject_cast<DirPane*>(w); pane && IndexOfPane(pane) >= 0)
            return pane;
    return nullptr;
}

void VantorWindow::FocusFirst()
{
    if (DirPane* first = PaneAt(0))
        first->GetDirView()->setFocus(Qt::OtherFocusReason);
}

void VantorWindow::SetPath(const std::string& path)
{
    fOutsidePaths.push_back({path, false});
    if (fOutsidePaths.size() == 1)
        LookUpOutsidePath();
}

void VantorWindow::ShowItem(const std::string& path)
{
    std::string item = path;
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    fOutsidePaths.push_back({item, !item.empty() && item[0] == '/' && item != "/"});
    if (fOutsidePaths.size() == 1)
        LookUpOutsidePath();
}

void VantorWindow::LookUpOutsidePath()
{
    const std::string path = fOutsidePaths.front().path;
    const bool selectFolder = fOutsidePaths.front().selectFolder;
    fOutsideLookup = OffGuiCall::Start<int>(
        this,
        [path]() -> int {
            // Other schemes ("sftp://...") are the pane's to make sense of.
            if (path.empty() || path[0] != '/')
                return kOutsideFolder;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0)
                return errno == ENOENT || errno == ENOTDIR ? kOutsideMissing : kOutsideFolder;
            return S_ISDIR(st.st_mode) ? kOutsideFolder : kOutsideFile;
        },
        [this, path, selectFolder](int& kind) {
            ShowOutsidePath(path, selectFolder && kind == kOutsideFolder ? kOutsideFile : kind);
            fOutsidePaths.pop_front();
            if (!fOutsidePaths.empty())
                LookUpOutsidePath();
        });
}

void VantorWindow::ShowOutsidePath(const std::string& path, int kind)
{
    if (kind == kOutsideMissing) {
        MsgBox("Pantrel cannot show " + path + ": there is no such folder or file.");
        return;
    }
    DirPane* pane = GetFocusedPane();
    if (!pane) {
        AddFilePane(HomeFolder(), 0, kDefaultSort, kDefaultMode);
        pane = GetFocusedPane(); // still none when ten panes exist
    }
    if (!pane)
        return;
    if (kind == kOutsideFile)
        pane->ShowSelected(ParentPath(path), LeafName(path));
    else
        pane->SetPath(path.c_str());
}

// Replaces whatever is open with two panes on the home folder; the second one ends up with the
// focus.
void VantorWindow::Default()
{
    for (DirPane* pane : blPaneList)
        delete pane;
    blPaneList.clear();
    AddFilePane(HomeFolder(), 0, kDefaultSort, kDefaultMode);
    AddFilePane(HomeFolder(), 0, kDefaultSort, kDefaultMode);
}

namespace {
// The usable area of the screen that `frame` opens on (see VantorWindow::ScreenArea).
QRect UsableDesktop(int64_t left, int64_t top, int64_t width, int64_t height)
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Stored numbers can be huge. Held to 16 bits, they leave room for QRect to add position and
    // size without overflowing int, and a size of at least 1 keeps the rectangle from being empty.
    auto bounded = [](int64_t v) { return int(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); };
    const QRect frame(bounded(left), bounded(top), bounded(std::max<int64_t>(width + 1, 1)),
        bounded(std::max<int64_t>(height + 1, 1)));
    return VantorWindow::ScreenArea(frame, areas, primary ? primary->availableGeometry() : QRect());
}

// The thickness of the window manager's frame on each side: contents at (104, 130) in an outer
// frame at (100, 100) give 4 on the left and 30 on top.
QMargins Decoration(const QWidget* window)
{
    const QRect inner = window->geometry(), outer = window->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom());
}
} // namespace

QRect VantorWindow::ScreenArea(const QRect& frame, const QList<QRect>& screens, const QRect& fallback)
{
    QRect best = fallback;
    int64_t bestOverlap = 0;
    for (const QRect& area : screens) {
        const QRect overlap = area.intersected(frame);
        const int64_t size = overlap.isEmpty() ? 0 : int64_t(overlap.width()) * overlap.height();
        // Strictly greater, so the first screen wins a tie and an overlap of nothing never
        // replaces the fallback.
        if (size > bestOverlap) {
            bestOverlap = size;
            best = area;
        }
    }
    return best;
}

QRect VantorWindow::FitFrame(int64_t left, int64_t top, int64_t width, int64_t height, const QRect& desktop,
    const QMargins& decoration)
{
    // In 64 bits: the stored numbers may be anything up to INT32_MAX (or negative).
    int64_t w = std::max<int64_t>(width + 1, kMinFrame.width());
    int64_t h = std::max<int64_t>(height + 1, kMinFrame.height());
    const QRect screens = desktop.marginsRemoved(decoration);
    if (!screens.isEmpty()) {
        // The size is cut before the position is clamped: only with w no larger than the screen is
        // the clamp's upper bound not below its lower one, as std::clamp requires. On a screen
        // 1920 wide starting at 0, a frame 800 wide stored at 1800 moves to 1120. A screen smaller
        // than kMinFrame wins over the minimum.
        w = std::min<int64_t>(w, screens.width());
        h = std::min<int64_t>(h, screens.height());
        left = std::clamp<int64_t>(left, screens.left(), int64_t(screens.left()) + screens.width() - w);
        top = std::clamp<int64_t>(top, screens.top(), int64_t(screens.top()) + screens.height() - h);
    } else {
        // With no usable screen area there is nothing to fit into; the limits only keep the
        // numbers within range for the casts to int below.
        left = std::clamp<int64_t>(left, INT16_MIN, INT16_MAX);
        top = std::clamp<int64_t>(top, INT16_MIN, INT16_MAX);
        w = std::min<int64_t>(w, INT16_MAX);
        h = std::min<int64_t>(h, INT16_MAX);
    }
    return QRect(int(left), int(top), int(w), int(h));
}

void VantorWindow::GetSettings()
{
    SettingsReadBatch batch;
    GetFrameSettings();
    GetPaneSettings();
}

void VantorWindow::GetFrameSettings()
{
    SettingsReadBatch batch;
    std::string value;
    const QRect initial = geometry();
    int64_t left = initial.left(), top = initial.top();
    int64_t width = initial.width() - 1, height = initial.height() - 1;
    if (GetPref(keys::Left, &value)) {
        left = pt::atoi(value);
        GetPref(keys::Top, &value); // a missing "Top" reuses the value just read
        top = pt::atoi(value);
    }
    if (GetPref(keys::Width, &value)) {
        width = pt::atoi(value);
        GetPref(keys::Height, &value);
        height = pt::atoi(value);
    }
    setGeometry(FitFrame(left, top, width, height, UsableDesktop(left, top, width, height), Decoration(this)));
}

void VantorWindow::GetPaneSettings()
{
    SettingsReadBatch batch;
    std::string value;
    if (!GetPref(keys::NumPanes, &value)) {
        Default();
    } else {
        const int count = pt::atoi(value);
        int sort = kDefaultSort, mode = kDefaultMode;
        for (int i = 0; i < count && CountPanes() < kMaxPanes; ++i) {
            std::string path;
            if (!GetPref(keys::Pane(i), &path)) {
                AddFilePane(HomeFolder(), 0, kDefaultSort, kDefaultMode);
                continue;
            }
            // A missing sort key or mode keeps the value of the pane before.
            if (GetPref(keys::PaneSort(i), &value))
                sort = pt::atoi(value);
            if (GetPref(keys::PaneMode(i), &value))
                mode = pt::atoi(value);
            const int type = GetPref(keys::PaneType(i), &value) ? pt::atoi(value) : 0;
            AddFilePane(path, type, sort, mode);
            if (DirPane* added = PaneAt(CountPanes() - 1))
                RestoreHistory(added->GetDirView()->Session().History(), i);
        }
    }
    for (int column = 1; column <= kColumnKeys; ++column) {
        if (!GetPref(keys::Column(column), &value))
            continue;
        for (DirPane* pane : blPaneList)
            pane->SetColumnWidth(column, pt::atoi(value));
    }
    for (int i = 0; i < CountPanes(); ++i)
        if (GetPref(keys::PaneDotNames(i), &value))
            blPaneList[size_t(i)]->SetShowDotNames(value != "0");
}

void VantorWindow::Start()
{
    // A server place (the hotlist, a pane's history) connects its session.
    SetServerPlaceOpener([](DirView* list, const Place& place) { ConnectFtpList(list, place.session, {}, place.path); });
    {
        SettingsReadBatch batch;
        // The window maps as soon as its frame is known; its menus and panes are
        // made (and the panes' folders start to be read) before the event loop
        // paints it for the first time.
        GetFrameSettings();
        show();
        CreateMenus();
        GetPaneSettings();
        fSettingsApplied = true;
        GetPreferences();
    }
    FocusFirst();
    SaveSettings(); // the settings file exists from the first run on
    // The window manager's decoration is known once the window is shown: the frame
    // and its decoration together stay on the screens.
    const QRect frame = geometry();
    setGeometry(FitFrame(frame.left(), frame.top(), frame.width() - 1, frame.height() - 1,
        UsableDesktop(frame.left(), frame.top(), frame.width() - 1, frame.height() - 1), Decoration(this)));
    activateWindow(); // keys go to the first pane from the start

}

void VantorWindow::SaveSettings()
{
    const QRect frame = geometry();
    std::vector<std::pair<std::string, std::string>> entries = {
        {keys::Left, pt::itoa(frame.left())},
        {keys::Top, pt::itoa(frame.top())},
        {keys::Width, pt::itoa(frame.width() - 1)},
        {keys::Height, pt::itoa(frame.height() - 1)},
        {keys::CaseSensitiveSort, GetbCaseSensitiveSort() ? "1" : "0"},
        {keys::NumPanes, pt::itoa(CountPanes())},
    };
    for (int i = 0; i < CountPanes(); ++i) {
        DirPane* pane = blPaneList[size_t(i)];
        // An FTP pane stores the local folder it showed before it connected.
        entries.emplace_back(keys::Pane(i), pane->GetPath());
        entries.emplace_back(keys::PaneSort(i), pt::itoa(pane->GetSort()));
        entries.emplace_back(keys::PaneMode(i), pt::itoa(pane->GetSortMode()));
        entries.emplace_back(keys::PaneType(i), pt::itoa(pane->IsTree() ? kTreeType : kListType));
    }
    if (DirPane* first = PaneAt(0))
        for (int column = 1; column <= kColumnKeys; ++column)
            entries.emplace_back(keys::Column(column), pt::itoa(first->ColumnWidth(column)));
    for (int i = 0; i < CountPanes(); ++i)
        entries.emplace_back(keys::PaneDotNames(i), blPaneList[size_t(i)]->ShowsDotNames() ? "1" : "0");
    for (int i = 0; i < CountPanes(); ++i)
        AddHistoryEntries(blPaneList[size_t(i)]->GetDirView()->Session().History(), i, &entries);
    SetPrefs(entries);
}

void VantorWindow::GetPreferences()
{
    SettingsReadBatch batch;
    for (DirPane* pane : blPaneList) {
        pane->GetPreferences(false);
        pane->MakeFocus(false);
    }
    if (DirPane* first = PaneAt(0))
        first->MakeFocus(true);
}

void VantorWindow::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    if (fPainted)
        return;
    fPainted = true;
    // What the first paint does not need waits until it is on the screen.
    QTimer::singleShot(0, this, [this] {
        QApplication::setWindowIcon(ProgramIcon()); // every window of the program
        emit FirstPainted();
    });
}

void VantorWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The desktop switched themes: lists without colours of their own follow.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        UseDesktopPalette(QApplication::palette());
        GetPreferences();
    }
}

void VantorWindow::closeEvent(QCloseEvent* event)
{
    // A further close event does not write the settings again. Saving comes before the
    // disconnecting, so a slow server cannot delay it.
    if (!fSaved) {
        SaveSettings();
        fSaved = true;
    }
    // Every FTP pane says goodbye to its server; a dead one holds this up briefly only.
    std::vector<DirView*> lists;
    for (DirPane* pane : blPaneList)
        lists.push_back(pane->GetDirView());
    DisconnectFtpLists(lists, WorkerPool::kQuitBound);
    event->accept();
    QApplication::quit();
}
