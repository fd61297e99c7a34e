/*
 * Builds the information window of one entry and fills it in steps as worker jobs report back. The
 * constructor lays out what the path alone tells and starts a gathering job; its result reaches
 * ShowFacts, which rebuilds the rows and, for a plain folder, starts a measuring job whose total
 * ends in ShowFolderTotal. LayOutRows is the single place that turns fFacts and fGathering into
 * labels, so both must be up to date before it runs. The two jobs share fCancel, which the
 * destructor sets.
 */
#include "info/PTGetInfo.h"

#include "info/AttributeView.h"
#include "platform/Entry.h"
#include "platform/OffGui.h"
#include "platform/gui/AccessibleRole.h"
#include "platform/gui/IconCache.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"

#include <QShortcut>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace {
constexpr int kLabelRight = 55;
constexpr int kInfoIconSize = 32;
constexpr int kAttributesRight = 286;
constexpr int kAttributesTopGap = 10;
constexpr int kAttributesHeight = 206;
// Measured from the y below the last row: the list starts 10 further down and is 207 high, which
// leaves 13 pixels under it.
constexpr int kWindowBottomGap = 230;
const QColor kLabelColor(255, 0, 0);

QPixmap IconFor(const InfoFacts& facts)
{
    // Has to come before the lookups, which search the current icon theme.
    EnsureIconTheme();
    QIcon icon = QIcon::fromTheme(facts.iconName, QIcon::fromTheme(facts.genericIconName));
    // Neither the entry's icon nor its generic one is in the theme, so the style's built-in
    // pictures step in.
    if (icon.isNull()) {
        const QStyle::StandardPixmap standard = facts.isVolume ? QStyle::SP_DriveHDIcon
            : facts.isFolder                                   ? QStyle::SP_DirIcon
                                                               : QStyle::SP_FileIcon;
        icon = QApplication::style()->standardIcon(standard);
    }
    return icon.pixmap(kInfoIconSize, kInfoIconSize);
}

// A folder's Size row shows its measured total (a volume's and a link's do not).
bool ShowsFolderTotal(const InfoFacts& facts)
{
    return facts.isFolder && !facts.isVolume && !facts.isLink;
}
} // namespace

LeftView::LeftView(int width, int height, QWidget* parent) : QWidget(parent)
{
    setObjectName("LeftView");
    // One pixel wider than asked, for the black line: a width of 59 gives a widget 60 wide with
    // the line at x = 59.
    setGeometry(0, 0, width + 1, height);
    // A child widget does not paint its palette's Window colour unless this is set.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kGrey);
    setPalette(p);
}

void LeftView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawLine(width() - 1, 0, width() - 1, height());
}

PicView::PicView(const QPixmap& icon, QWidget* parent) : QWidget(parent), fIcon(icon)
{
    setObjectName("Pic");
    setGeometry(10, 10, kInfoIconSize + 1, kInfoIconSize + 1);
}

void PicView::SetIcon(const QPixmap& icon)
{
    fIcon = icon;
    update();
}

void PicView::paintEvent(QPaintEvent*)
{
    // Drawn over the grey, so transparent pixels show it.
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, kInfoIconSize, kInfoIconSize), fIcon);
}

GetInfo::GetInfo(const QRect& frame, const std::string& path, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetAccessibleRole(this, QAccessible::Dialog);
    std::string format;
    // Falls back to the default format when no preference is stored.
    if (!GetPref(keys::DateFormat, &format))
        format = keys::kDefaultDateFormat;
    // What the path alone tells; the rest is read by a job.
    fFacts.path = NormalizePath(path);
    fFacts.name = LeafName(fFacts.path);
    fFacts.folderText = FolderText(fFacts.path);

    fLeftView = new LeftView(kLeftWidth, frame.height(), this);
    fPic = new PicView(QPixmap(), fLeftView); // the icon follows the facts
    setWindowTitle(DisplayName(fFacts.name) + " Info");

    fName = new QLabel(DisplayName(fFacts.name), this);
    fName->setObjectName("name");
    fName->setGeometry(kValueLeft, 10, kValueRight - kValueLeft, kRowHeight);
    QFont bold = fName->font();
    bold.setBold(true);
    fName->setFont(bold);

    // The y of 0 is provisional, as LayOutRows moves this label and the list below the last row.
    // They are not in fRows, so they survive each rebuild.
    fAttributesLabel = GetLabel(0, "lblAttributes", "Attributes");
    fAttributes = new AttributeView(QRect(QPoint(kValueLeft, 0), QPoint(kAttributesRight, kAttributesHeight)), this);
    LayOutRows();
    // Runs after LayOutRows, which has fixed the size: only the position is taken from the frame.
    setGeometry(QRect(frame.topLeft(), size()));
    // Closed from the keyboard as the other windows are.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // Comes last, once the widgets that ShowFacts fills exist.
    StartGathering(format);
}

GetInfo::~GetInfo()
{
    fCancel.Cancel();
}

void GetInfo::StartGathering(const std::string& dateFormat)
{
    // The job captures copies of the path and the format, never this, because it may outlive the
    // window. Only the second function touches widgets.
    RunOffGui(
        this,
        [path = fFacts.path, dateFormat](const CancelToken& cancel) {
            std::pair<InfoFacts, std::vector<AttrRow>> read{GatherInfo(path, dateFormat), {}};
            // A missing entry has no attributes to read, and a cancelled job need not touch the
            // disk again.
            if (read.first.exists && !cancel.Cancelled())
                read.second = ReadAttributeRows(path);
            return read;
        },
        [this](const std::pair<InfoFacts, std::vector<AttrRow>>& read) { ShowFacts(read.first, read.second); },
        fCancel);
}

void GetInfo::ShowFacts(const InfoFacts& facts, const std::vector<AttrRow>& attributes)
{
    // The facts and the flag change first, because LayOutRows reads both: with fGathering still
    // true it would write the pending text again.
    fFacts = facts;
    fGathering = false;
    fPic->SetIcon(IconFor(fFacts));
    setWindowTitle(DisplayName(fFacts.name) + " Info");
    fName->setText(DisplayName(fFacts.name));
    LayOutRows();
    fAttributes->SetRows(attributes);
    // Follows LayOutRows, so that fSize is already the new label, showing the computing text, when
    // the total arrives.
    if (ShowsFolderTotal(fFacts))
        StartMeasuring();
    emit FactsShown();
}

void GetInfo::LayOutRows()
{
    // Deleted at once rather than later, so that Value and Label cannot find an old label under
    // the same name. fSize dangles until the Size row is made again below.
    for (QLabel* row : fRows)
        delete row;
    fRows.clear();
    auto row = [this](int y, const char* labelName, const char* label, const char* valueName, const std::string& text) {
        QLabel* caption = GetLabel(y, labelName, label);
        QLabel* value = AddValue(y, valueName, text);
        // Children added to a window that is already visible stay hidden until shown, which is the
        // case on the second run.
        caption->show();
        value->show();
        fRows.push_back(caption);
        fRows.push_back(value);
        return value;
    };
    // A fact of the entry while it is read.
    auto fact = [this](const std::string& text) { return fGathering ? std::string(kPendingText) : text; };
    int y = kFirstRowY;
    fSize = row(y, "lblSize", "Size", "size", fact(ShowsFolderTotal(fFacts) ? kComputingText : fFacts.sizeText));
    y += kRowHeight;
    row(y, "lblCreated", "Created", "Created", fact(fFacts.created));
    y += kRowHeight;
    row(y, "lblModified", "Modified", "Modified", fact(fFacts.modified));
    y += kRowHeight;
    row(y, "lblKind", "Kind", "kind", fact(fFacts.kind));
    y += kRowHeight;
    // Version and Link To take up space only when they apply. Without them five rows end at y = 50
    // + 5 * 20 = 150 and the window is 380 high; with both it is 420.
    if (!fFacts.version.empty()) {
        row(y, "lblVersion", "Version", "version", fact(fFacts.version));
        y += kRowHeight;
    }
    row(y, "lblPath", "Path", "path", fFacts.folderText); // known from the path at once
    y += kRowHeight;
    if (fFacts.isLink) {
        row(y, "lbllinkto", "Link To", "linkto", fact(fFacts.linkTarget));
        y += kRowHeight;
    }
    fAttributesLabel->move(0, y + 5);
    fAttributes->move(kValueLeft, y + kAttributesTopGap);

    const int height = y + kWindowBottomGap;
    // The left column grows with the window, so its grey and its line reach the bottom.
    fLeftView->resize(fLeftView->width(), height);
    setFixedSize(kWidth, height);
}

QLabel* GetInfo::GetLabel(int y, const char* viewName, const char* text)
{
    auto* label = new QLabel(text, fLeftView);
    label->setObjectName(viewName);
    label->setGeometry(0, y, kLabelRight, kRowHeight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The column is narrow: a label that does not fit gets a smaller font.
    QFont font = label->font();
    // Shrinks in half-point steps until the text fits 54 pixels or the size is down to 6 points. A
    // font sized in pixels reports -1 here and is left alone.
    while (QFontMetrics(font).horizontalAdvance(text) > kLabelRight - 1 && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kLabelColor);
    label->setPalette(p);
    return label;
}

QLabel* GetInfo::AddValue(int y, const char* viewName, const std::string& text)
{
    const QString shown = DisplayName(text);
    auto* value = new QLabel(this);
    value->setObjectName(viewName);
    value->setGeometry(kValueLeft, y, kValueRight - kValueLeft - 2, kRowHeight);
    // A long path is cut in the middle; the whole text is in the tool tip.
    value->setText(value->fontMetrics().elidedText(shown, Qt::ElideMiddle, value->width()));
    value->setToolTip(shown);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return value;
}

QLabel* GetInfo::Value(const char* viewName) const
{
    // Searches direct children only, which leaves out the captions, as those belong to the left
    // column.
    return findChild<QLabel*>(viewName, Qt::FindDirectChildrenOnly);
}

QLabel* GetInfo::Label(const char* viewName) const
{
    return fLeftView->findChild<QLabel*>(viewName);
}

void GetInfo::StartMeasuring()
{
    // Stays true until ShowFolderTotal; if the window closes first, the total is never shown.
    fMeasuring = true;
    RunOffGui(
        this, [path = fFacts.path](const CancelToken& cancel) { return MeasureFolder(path, &cancel); },
        [this](const FolderTotal& total) { ShowFolderTotal(total); }, fCancel);
}

void GetInfo::ShowFolderTotal(const FolderTotal& total)
{
    fMeasuring = false;
    const QString text = QString::fromStdString(FolderSizeText(total.bytes, total.files));
    // Replaces the computing text in the label made by the latest LayOutRows, without rebuilding
    // the rows.
    fSize->setText(text);
    fSize->setToolTip(text);
    emit SizeShown();
}

GetInfo* OpenGetInfoWindow(const QRect& frame, const std::string& path)
{
    auto* window = new GetInfo(frame, path);
    // Closing destroys the window, which also cancels its jobs. The returned pointer is therefore
    // good only until the window closes.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}
