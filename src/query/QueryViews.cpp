/*
 * Builds the controls of the query pages and places them by pixel coordinates, with no layout
 * object. Small helpers create each menu, field and disabled box with an object name; the
 * constructors then set positions from the row tables and from widths measured in the current
 * font. Menu items carry the command codes or device numbers that the query window later reads
 * back, so the labels can change without affecting a search.
 */
#include "query/QueryViews.h"

#include "platform/MessageCodes.h"
#include "platform/Volumes.h"
#include "platform/gui/AccessibleRole.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int kRowHeight = 20;
constexpr int kFieldLeft = 100;
constexpr int kRightMargin = 10;
// Top of each row in GeneralView: name, volume, archives, text, then three option boxes. The last
// two steps are 17 pixels instead of 22, which is less than kRowHeight, so a full-height control
// would overlap there.
constexpr int kGeneralRows[] = {0, 22, 44, 66, 88, 105, 122};
// Tops of the date, age and size rows, indexed by the row argument of place.
constexpr int kAdvancedRows[] = {5, 30, 55};
constexpr int kAdvancedLeft = 5;

// A pop-up menu whose items carry their command codes.
QComboBox* Menu(QWidget* parent, const char* name, std::initializer_list<std::pair<const char*, uint32_t>> items, uint32_t marked)
{
    auto* menu = new QComboBox(parent);
    menu->setObjectName(name);
    for (const auto& [label, code] : items) {
        // Stored as an unsigned int, the type the window asks for when it reads the current item's
        // data.
        menu->addItem(label, QVariant::fromValue(uint(code)));
        // The item just added is the last one, hence count() - 1. If no code equals the marked
        // one, the first item stays current, as Qt selects it when it enters an empty box.
        if (code == marked)
            menu->setCurrentIndex(menu->count() - 1);
    }
    return menu;
}

// These boxes are shown greyed out and their pointers are not kept, so their state takes no part
// in a search. adjustSize is needed because nothing else gives them a size.
QCheckBox* DisabledBox(QWidget* parent, const char* name, const char* label, int top)
{
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(name);
    box->setEnabled(false);
    box->move(kFieldLeft, top);
    box->adjustSize();
    return box;
}

QLineEdit* Field(QWidget* parent, const char* name, const QString& text = {})
{
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    return field;
}
} // namespace

// The parent must already have its final width, because it is read once here and the fields are
// not stretched afterwards.
GeneralView::GeneralView(QWidget* parent) : QWidget(parent)
{
    setObjectName("GeneralView");
    const int width = parent ? parent->width() : 330;
    auto* nameLabel = new QLabel("Name", this);
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    nameLabel->adjustSize();
    // Centres the label in its row: a label 16 pixels high starts at (20 - 16) / 2 = 2.
    nameLabel->move(0, kGeneralRows[0] + (kRowHeight - nameLabel->height()) / 2);
    fNameMenu = Menu(this, "Name",
        {{"contains", ID_QUERY_CONTAINS}, {"is not", ID_QUERY_ISNOT}, {"is", ID_QUERY_IS},
            {"starts with", ID_QUERY_STARTS}, {"ends with", ID_QUERY_ENDS}},
        ID_QUERY_CONTAINS);
    nameLabel->setBuddy(fNameMenu);
    fNameMenu->move(nameLabel->width() + 4, kGeneralRows[0]);
    // The menu must have its size before the name field is placed, because that field's left edge
    // is taken from it. right() is the last pixel inside the menu, so adding 5 leaves a gap of 4.
    fNameMenu->resize(fNameMenu->sizeHint().width(), kRowHeight);
    // The name field starts at 100, or after the menu where this font needs more room.
    const int nameLeft = std::max(kFieldLeft, fNameMenu->geometry().right() + 5);
    fName = Field(this, "Text1");
    fName->setGeometry(nameLeft, kGeneralRows[0], width - nameLeft - kRightMargin, kRowHeight);
    fName->setAccessibleName("Name");

    auto* volumeLabel = new QLabel("Select Volume(s)", this);
    volumeLabel->setGeometry(0, kGeneralRows[1], kFieldLeft, kRowHeight);
    fVolumes = new QComboBox(this);
    fVolumes->setObjectName("Volumes");
    volumeLabel->setBuddy(fVolumes);
    // Device 0 stands for every volume, the same meaning QueryRoots gives it.
    fVolumes->addItem("All BFS Volumes", QVariant::fromValue(qulonglong(0)));
    // QueryRoots goes through the same list with the same KnowsQuery test, so what is offered here
    // is what a search can walk. Changing one filter means changing the other.
    for (const Volume& volume : DistinctFileSystems(ListVolumes(true))) {
        if (volume.KnowsQuery())
            fVolumes->addItem(QString::fromStdString(volume.mountPoint), QVariant::fromValue(qulonglong(volume.device)));
    }
    fVolumes->setGeometry(kFieldLeft, kGeneralRows[1], width - kFieldLeft - kRightMargin, kRowHeight);

    DisabledBox(this, "Archives", "Search Archives (ZIP,TAR,GZ)", kGeneralRows[2]);
    fFindText = new QCheckBox("Find Text:", this);
    fFindText->setObjectName("FindText");
    fFindText->setGeometry(0, kGeneralRows[3], kFieldLeft, kRowHeight);
    fText = Field(this, "TextToFind");
    fText->setAccessibleName("Text to find");
    fText->setGeometry(kFieldLeft, kGeneralRows[3], width - kFieldLeft - kRightMargin, kRowHeight);
    DisabledBox(this, "WholeWords", "Whole Words Only", kGeneralRows[4]);
    DisabledBox(this, "CaseSensative", "Case Sensative", kGeneralRows[5]);
    DisabledBox(this, "ASCII", "ASCII Charset", kGeneralRows[6]);
}

AdvancedView::AdvancedView(QWidget* parent) : QWidget(parent)
{
    setObjectName("AdvancedView");
    const QDate today = QDate::currentDate();
    const QFontMetrics metrics(font());
    // Measured with more zeros than the digits expected, plus 8 pixels, so that the text fits with
    // the field's own frame.
    const int digits2 = metrics.horizontalAdvance("0000") + 8;
    const int digits4 = metrics.horizontalAdvance("000000") + 8;

    int x = kAdvancedLeft;
    // Puts a control at x and moves x past it plus a gap of 4: from x = 5, a width of 90 puts the
    // next control at 99. As x is shared by reference, each new row must set it back to
    // kAdvancedLeft first.
    auto place = [&](QWidget* w, int row, int width) {
        w->setGeometry(x, kAdvancedRows[row], width, kRowHeight);
        x += width + 4;
    };

    fDateBetween = new QCheckBox("Date Between", this);
    fDateBetween->setObjectName("DateBetween");
    place(fDateBetween, 0, fDateBetween->sizeHint().width());
    // Date 1 starts one month back (its month field holds the current month less one).
    const QString initial[2][3] = {
        {QString::number(today.month() - 1), QString::number(today.day()), QString::number(today.year())},
        {QString::number(today.month()), QString::number(today.day()), QString::number(today.year())}};
    const char* names[2][3] = {{"Date1m", "Date1d", "Date1y"}, {"Date2m", "Date2d", "Date2y"}};
    const char* parts[3] = {"month", "day", "year"};
    for (int which = 0; which < 2; ++which) {
        if (which == 1) {
            auto* andLabel = new QLabel("And", this);
            place(andLabel, 0, andLabel->sizeHint().width());
        }
        // The part order of month, day, year is what callers of Date(which, part) index by. The
        // day is not adjusted to a shorter month: on 31 March 2025 the first date reads 2, 31,
        // 2025, which mktime later turns into 3 March.
        for (int part = 0; part < 3; ++part) {
            fDate[which][part] = Field(this, names[which][part], initial[which][part]);
            fDate[which][part]->setAccessibleName(QString("Date %1 %2").arg(which + 1).arg(parts[part]));
            place(fDate[which][part], 0, part == 2 ? digits4 : digits2);
        }
    }

    x = kAdvancedLeft;
    fNotOlderThan = new QCheckBox("Not Older Than", this);
    fNotOlderThan->setObjectName("NotOlderThan");
    place(fNotOlderThan, 1, fNotOlderThan->sizeHint().width());
    // Starts empty, which LeadingNumber reads as 0.
    fAge = Field(this, "TextControl");
    fAge->setAccessibleName("Age");
    place(fAge, 1, digits4);
    fAgeUnits = Menu(this, "Units",
        {{"Hours", ID_QUERY_HOURS}, {"Days", ID_QUERY_DAYS}, {"Weeks", ID_QUERY_WEEKS}, {"Years", ID_QUERY_YEARS}},
        ID_QUERY_DAYS);
    SetAccessibleMenuName(fAgeUnits, "Age unit");
    place(fAgeUnits, 1, fAgeUnits->sizeHint().width());

    x = kAdvancedLeft;
    fFileSize = new QCheckBox("File Size", this);
    fFileSize->setObjectName("FileSize");
    place(fFileSize, 2, fFileSize->sizeHint().width());
    // The chosen sign includes the entered size itself: " > " becomes AtLeast and " < " becomes
    // AtMost.
    fSizeOperators = Menu(this, "FileSizeOperators",
        {{" = ", ID_QUERY_SIZE_EQ}, {" > ", ID_QUERY_SIZE_GT}, {" < ", ID_QUERY_SIZE_LT}}, ID_QUERY_SIZE_LT);
    SetAccessibleMenuName(fSizeOperators, "Size comparison");
    place(fSizeOperators, 2, fSizeOperators->sizeHint().width());
    fSize = Field(this, "FileSize");
    fSize->setAccessibleName("Size");
    place(fSize, 2, digits4);
    fSizeUnits = Menu(this, "FileSizeUnits",
        {{"Bytes", ID_QUERY_BYTES}, {"Kilobytes", ID_QUERY_KILOBYTES}, {"Megabytes", ID_QUERY_MEGABYTES}},
        ID_QUERY_KILOBYTES);
    SetAccessibleMenuName(fSizeUnits, "Size unit");
    place(fSizeUnits, 2, fSizeUnits->sizeHint().width());
}

// QRect's right and bottom are the last pixels inside, so 1 is added to each before the margins.
// With the last row at 55 and 20 high, bottom is 74 and the height comes to 80.
QSize AdvancedView::sizeHint() const
{
    const QRect used = childrenRect();
    return QSize(used.right() + 1 + kRightMargin, used.bottom() + 1 + kAdvancedLeft);
}
