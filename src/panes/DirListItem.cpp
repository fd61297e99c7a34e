/*
 * Holds one row of a file list in a small fixed-size object and turns it into cell texts, an icon
 * and drawing. A row is filled from stat data, from ready-made texts, or as the ".." row;
 * kHasTexts and fKind tell the other methods which case they face. SetFromStat is the common path
 * for entries on disk, used by a constructor and by Update. Rows live in slots of
 * rowstore::Rows(), and wide device numbers sit in a table shared between rows under gWideLock.
 */
#include "panes/DirListItem.h"

#include "platform/MimeTypes.h"
#include "platform/gui/IconCache.h"
#include "settings/zstring.h"

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

namespace {
constexpr const char* kDirectoryText = "[Directory]";
constexpr const char* kLinkText = "[Link]";
constexpr const char* kParentText = "--";
constexpr const char* kUnknownSizeText = "--";
constexpr const char* kUnreadablePermissions = "n/a";
constexpr int kIconInset = 2;
constexpr int kTextInset = 2;
} // namespace

static_assert(sizeof(DirListItem) == 56, "a row fills one slot of the row pool");

namespace {
// Device numbers beyond 32 bits (Linux gives none: its stat encodes them in 32), by
// index; entries are only ever added.
std::mutex gWideLock;
// Call with gWideLock held. The vector is never deleted, so it is still there for code that runs
// during exit.
std::vector<dev_t>& WideDevices()
{
    static auto* devices = new std::vector<dev_t>();
    return *devices;
}
} // namespace

void* DirListItem::operator new(size_t size)
{
    // A slot fits a DirListItem exactly, so a derived class of another size cannot be allocated
    // here.
    if (size != rowstore::Rows().SlotSize())
        throw std::bad_alloc();
    return rowstore::Rows().Allocate();
}

void DirListItem::operator delete(void* row)
{
    rowstore::Rows().Free(row);
}

DirListItem::DirListItem(std::string name, const struct stat& st, const struct stat* target) : fName(name)
{
    SetFromStat(st, target);
}

DirListItem::~DirListItem()
{
    DropTexts();
}

void DirListItem::DropTexts()
{
    if (Has(kHasTexts)) {
        delete fTexts;
        fNode = 0;
        Set(kHasTexts, false);
    }
}

void DirListItem::SetDevice(dev_t device)
{
    // A device that fits is stored as it is, a wider one as its index in the table. If 4294967296
    // is the first wide device, fDevice becomes 0, and kWideDevice tells that apart from device 0.
    // Searching before inserting gives equal devices equal indexes.
    if (uint64_t(device) <= UINT32_MAX) {
        fDevice = uint32_t(device);
        Set(kWideDevice, false);
        return;
    }
    std::lock_guard lock(gWideLock);
    std::vector<dev_t>& wide = WideDevices();
    auto it = std::find(wide.begin(), wide.end(), device);
    if (it == wide.end())
        it = wide.insert(wide.end(), device);
    fDevice = uint32_t(it - wide.begin());
    Set(kWideDevice, true);
}

node_ref DirListItem::GetNode() const
{
    if (Has(kHasTexts))
        return {};
    if (!Has(kWideDevice))
        return {dev_t(fDevice), ino_t(fNode)};
    // Another thread may be adding a device, which can move the vector's elements.
    std::lock_guard lock(gWideLock);
    return {WideDevices()[fDevice], ino_t(fNode)};
}

bool DirListItem::ReadStatus(const std::string& path, struct stat* st, struct stat* target, bool* haveTarget)
{
    // lstat describes a link itself; the target is read separately, and only for links. A dangling
    // link still returns true, with haveTarget false and target not to be read.
    if (::lstat(path.c_str(), st) != 0)
        return false;
    *haveTarget = S_ISLNK(st->st_mode) && ::stat(path.c_str(), target) == 0;
    return true;
}

std::unique_ptr<DirListItem> DirListItem::FromPath(const std::string& path, int32_t viewType)
{
    struct stat st, target;
    bool haveTarget = false;
    if (!ReadStatus(path, &st, &target, &haveTarget))
        return nullptr;
    return std::make_unique<DirListItem>(NameIn(path, viewType), st, haveTarget ? &target : nullptr);
}

DirListItem::DirListItem(const std::string& name, const std::string& size, const std::string& date,
    const std::string& permissions)
    : fName(name)
{
    fTexts = new GivenTexts{date, permissions};
    Set(kHasTexts, true);
    // The size in bytes, up to the largest a row holds; a text that is no
    // number (a size the source does not know) shows as "--".
    uint64_t bytes = 0;
    // "1234" gives 1234; "" and "12K" give -1, the latter because parsing stops before the end; a
    // number beyond INT64_MAX is cut to INT64_MAX.
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
    if (error == std::errc::result_out_of_range)
        fSize = INT64_MAX;
    else
        fSize = error != std::errc() || end != size.data() + size.size() ? -1 : int64_t(std::min<uint64_t>(bytes, INT64_MAX));
    const char first = permissions.empty() ? '\0' : permissions[0];
    fKind = first == 'd' ? Kind::Directory : first == 'l' ? Kind::Link : Kind::File;
    // A link given as text does not count as a folder, while SetFromStat decides by the link's
    // target.
    Set(kIsDir, first == 'd');
    if (fKind == Kind::Directory)
        fSize = -1; // no total shown
}

// The ".." row shows "--" in its Size, Date and Permissions cells (see the cells).
DirListItem::DirListItem() : fName(".."), fKind(Kind::Parent), fFlags(kIsDir)
{
}

void DirListItem::Update(const std::string& path, int32_t viewType)
{
    struct stat st, target;
    bool haveTarget = false;
    const bool found = ReadStatus(path, &st, &target, &haveTarget);
    Update(NameIn(path, viewType), found ? &st : nullptr, haveTarget ? &target : nullptr);
}

std::string DirListItem::NameIn(const std::string& path, int32_t viewType)
{
    return viewType == PT_DIRVIEW_QUERY ? path : LeafName(path);
}

namespace {
std::atomic<uint64_t> gUpdates{0};
}

uint64_t DirListItem::UpdateCount()
{
    // Relaxed order is enough for a plain count that guards no other data.
    return gUpdates.load(std::memory_order_relaxed);
}

void DirListItem::Update(std::string name, const struct stat* st, const struct stat* target)
{
    gUpdates.fetch_add(1, std::memory_order_relaxed);
    fName.Assign(name);
    // The type looked up by name goes; the identified one stays while the node does.
    if (!Has(kIdentified))
        fType = nullptr;
    if (fKind == Kind::Directory)
        fSize = -1; // no total shown
    if (!st) {
        // Gone or unreadable: keep what is known, show no permissions.
        Set(kPermsKnown, false);
        return;
    }
    // Taken before SetFromStat overwrites it. A renamed file keeps its node and so its identified
    // type; a different node under the same name loses it.
    const node_ref before = GetNode();
    SetFromStat(*st, target);
    if (!(GetNode() == before) && Has(kIdentified)) {
        fType = nullptr; // another file now
        Set(kIdentified, false);
    }
}

void DirListItem::SetFromStat(const struct stat& st, const struct stat* target)
{
    // Has to come before fNode is set, since dropping texts zeroes fNode.
    DropTexts(); // an entry's row from now on
    fNode = uint64_t(st.st_ino);
    SetDevice(st.st_dev);
    fMTime = int64_t(st.st_mtime);
    fMode = uint16_t(st.st_mode); // the type and permission bits all fit in 16
    Set(kPermsKnown, true);
    fSize = 0;
    // Stays true unless a case below changes it, so Kind::Other rows carry kIsDir as well.
    bool isDir = true;
    if (S_ISREG(st.st_mode)) {
        fKind = Kind::File;
        isDir = false;
        fSize = int64_t(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        fKind = Kind::Directory;
        fSize = -1; // no total shown
    } else if (S_ISLNK(st.st_mode)) {
        fKind = Kind::Link;
        // A link counts as a file when its target is a regular file; a link to a
        // folder, or whose target cannot be read, counts as a folder.
        isDir = !(target && S_ISREG(target->st_mode));
    } else {
        fKind = Kind::Other;
    }
    Set(kIsDir, isDir);
}

std::string DirListItem::SizeTextFor(int64_t size)
{
    constexpr int64_t kKilo = 1024;
    // 1024 shows as "1024 Bytes", 1025 and 2047 as "1 K", 2048 as "2 K": the division drops the
    // remainder.
    if (size <= kKilo)
        return pt::itoa(size) + " Bytes";
    return pt::itoa(size / kKilo) + " K";
}

std::string DirListItem::SizeText() const
{
    switch (fKind) {
    case Kind::Parent: return kParentText;
    case Kind::Link: return kLinkText;
    case Kind::Other: return {};
    case Kind::Directory:
        // A total of 0 or more replaces the "[Directory]" text; -1 stands for no total.
        if (fSize >= 0)
            return pt::itoa(fSize / 1024) + " K";
        return kDirectoryText;
    case Kind::File: return fSize < 0 ? kUnknownSizeText : SizeTextFor(fSize);
    }
    return {};
}

std::string DirListItem::DateText(const char* format) const
{
    if (const GivenTexts* texts = Texts())
        return texts->date;
    if (fKind == Kind::Parent)
        return kParentText;
    time_t t = time_t(fMTime);
    struct tm local;
    if (!localtime_r(&t, &local))
        return {};
    char buf[256];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    size_t n = strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

std::string DirListItem::GetStrPermissions(uint32_t mode)
{
    static const char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    // The mask walks from the owner's read bit to the others' execute bit: 0644 gives "rw-r--r--".
    // Set-user-ID, set-group-ID and sticky bits do not show.
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            out[size_t(i)] = kLetters[i];
    return out;
}

std::string DirListItem::GetPermissions() const
{
    if (const GivenTexts* texts = Texts())
        return texts->permissions;
    if (fKind == Kind::Parent)
        return kParentText;
    return Has(kPermsKnown) ? GetStrPermissions(fMode) : std::string(kUnreadablePermissions);
}

const QPixmap& DirListItem::GetBitmap() const
{
    if (fKind == Kind::Parent)
        return BuiltinIconPixmap(BuiltinIcon::UpArrow);
    if (Has(kHasTexts))
        return BuiltinIconPixmap(IsDir() ? BuiltinIcon::Folder : BuiltinIcon::GenericFile);
    const FileType* type = ShownType();
    return type ? IconForType(type) : BuiltinIconPixmap(BuiltinIcon::GenericFile);
}

const FileType* DirListItem::ShownType() const
{
    if (fKind == Kind::Parent || Has(kHasTexts) || fKind == Kind::Other)
        return nullptr;
    // Looked up on first use and kept in fType until Update clears it. The leaf is taken because
    // the name of a PT_DIRVIEW_QUERY row is a whole path.
    if (!fType)
        fType = IsDir() ? TypeForDirectory() : TypeForFileName(LeafName(GetEntryName()));
    return fType;
}

void DirListItem::DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected, const RowStyle& style) const
{
    painter->save();
    painter->setClipRect(cell);
    // The bar follows the selected argument, while the text colour below follows the row's own
    // kMarked and kOver flags.
    painter->fillRect(cell, selected ? style.selectionBar : style.background);
    if (column == 0) {
        int top = cell.top() + kIconInset;
        // Centres the icon in a taller cell: 5 spare pixels move it down by ceil(2.5) = 3.
        if (cell.height() > kMinHeight)
            top += int(std::ceil((cell.height() - kMinHeight) / 2.0));
        if (fKind != Kind::Other || Has(kHasTexts))
            painter->drawPixmap(cell.left() + kIconInset, top, GetBitmap());
    } else {
        QString text;
        switch (column) {
        case 1: text = style.extra.isEmpty() ? NameText() : NameText() + QStringLiteral("  \u2014 ") + style.extra; break;
        case 2: text = QString::fromStdString(SizeText()); break;
        case 3: text = DisplayName(DateText(style.dateFormat)); break;
        case 4: text = QString::fromStdString(GetPermissions()); break;
        default: break;
        }
        // A text that does not fit ends in an ellipsis, clear of the next column.
        const int room = std::max(cell.width() - 2 * kTextInset, 0);
        text = painter->fontMetrics().elidedText(text, Qt::ElideRight, room);
        painter->setPen(Has(Flag(kMarked | kOver)) ? style.selectedText : style.text);
        painter->drawText(cell.left() + kTextInset, cell.top() + style.baseline, text);
    }
    painter->restore();
}
