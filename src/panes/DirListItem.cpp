#include "panes/DirListItem.h"

#include "platform/MimeTypes.h"
#include "platform/gui/IconCache.h"
#include "settings/zstring.h"

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {
constexpr const char* kDirectoryText = "[Directory]";
constexpr const char* kLinkText = "[Link]";
constexpr const char* kParentText = "--";
constexpr const char* kUnreadablePermissions = "n/a";
constexpr int kIconInset = 2;
constexpr int kTextInset = 2;
} // namespace

DirListItem::DirListItem(std::string name, const struct stat& st, const struct stat* target) : fName(std::move(name))
{
    SetFromStat(st, target);
}

bool DirListItem::ReadStatus(const std::string& path, struct stat* st, struct stat* target, bool* haveTarget)
{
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
    return std::make_unique<DirListItem>(
        viewType == PT_DIRVIEW_QUERY ? path : LeafName(path), st, haveTarget ? &target : nullptr);
}

DirListItem::DirListItem(const std::string& name, const std::string& size, const std::string& date,
    const std::string& permissions)
    : fName(name), fTexts(std::make_unique<GivenTexts>(GivenTexts{date, permissions}))
{
    fSize = pt::atoi(size);
    const char first = permissions.empty() ? '\0' : permissions[0];
    fKind = first == 'd' ? Kind::Directory : first == 'l' ? Kind::Link : Kind::File;
    fIsDir = first == 'd';
    if (fKind != Kind::File)
        fSize = fKind == Kind::Link ? fSize : 0;
}

DirListItem::DirListItem() : fName(".."), fKind(Kind::Parent), fIsDir(true)
{
    fTexts = std::make_unique<GivenTexts>(GivenTexts{kParentText, kParentText});
}

void DirListItem::Update(const std::string& path, int32_t viewType)
{
    struct stat st, target;
    bool haveTarget = false;
    const bool found = ReadStatus(path, &st, &target, &haveTarget);
    Update(viewType == PT_DIRVIEW_QUERY ? path : LeafName(path), found ? &st : nullptr, haveTarget ? &target : nullptr);
}

void DirListItem::Update(std::string name, const struct stat* st, const struct stat* target)
{
    fName = std::move(name);
    fType = nullptr;
    fShownDirSize = -1;
    if (!st) {
        // Gone or unreadable: keep what is known, show no permissions.
        fPermsKnown = false;
        return;
    }
    const node_ref before = fNode;
    SetFromStat(*st, target);
    if (!(fNode == before))
        fIdentifiedType = nullptr; // another file now
}

void DirListItem::SetFromStat(const struct stat& st, const struct stat* target)
{
    fNode = {st.st_dev, st.st_ino};
    fMTime = int64_t(st.st_mtime);
    fMode = uint32_t(st.st_mode);
    fPermsKnown = true;
    fSize = 0;
    fIsDir = true;
    if (S_ISREG(st.st_mode)) {
        fKind = Kind::File;
        fIsDir = false;
        fSize = int64_t(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        fKind = Kind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        fKind = Kind::Link;
        // A link counts as a file when its target is a regular file; a link to a
        // folder, or whose target cannot be read, counts as a folder.
        fIsDir = !(target && S_ISREG(target->st_mode));
    } else {
        fKind = Kind::Other;
    }
}

std::string DirListItem::SizeTextFor(int64_t size)
{
    constexpr int64_t kKilo = 1024;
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
        if (fShownDirSize >= 0)
            return pt::itoa(fShownDirSize / 1024) + " K";
        return kDirectoryText;
    case Kind::File: return SizeTextFor(fSize);
    }
    return {};
}

std::string DirListItem::DateText(const char* format) const
{
    if (fTexts)
        return fTexts->date;
    if (fKind == Kind::Parent)
        return kParentText;
    time_t t = time_t(fMTime);
    struct tm local;
    if (!localtime_r(&t, &local))
        return {};
    char buf[256];
    size_t n = strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

std::string DirListItem::GetStrPermissions(uint32_t mode)
{
    static const char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            out[size_t(i)] = kLetters[i];
    return out;
}

std::string DirListItem::GetPermissions() const
{
    if (fTexts)
        return fTexts->permissions;
    if (fKind == Kind::Parent)
        return kParentText;
    return fPermsKnown ? GetStrPermissions(fMode) : std::string(kUnreadablePermissions);
}

const QPixmap& DirListItem::GetBitmap() const
{
    if (fKind == Kind::Parent)
        return BuiltinIconPixmap(BuiltinIcon::UpArrow);
    if (fTexts)
        return BuiltinIconPixmap(fIsDir ? BuiltinIcon::Folder : BuiltinIcon::GenericFile);
    const FileType* type = ShownType();
    return type ? IconForType(type) : BuiltinIconPixmap(BuiltinIcon::GenericFile);
}

const FileType* DirListItem::ShownType() const
{
    if (fKind == Kind::Parent || fTexts || fKind == Kind::Other)
        return nullptr;
    if (fIdentifiedType)
        return fIdentifiedType;
    if (!fType)
        fType = fIsDir ? TypeForDirectory() : TypeForFileName(LeafName(fName));
    return fType;
}

void DirListItem::DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected, const RowStyle& style) const
{
    painter->save();
    painter->setClipRect(cell);
    painter->fillRect(cell, selected ? style.selectionBar : style.background);
    if (column == 0) {
        int top = cell.top() + kIconInset;
        if (cell.height() > kMinHeight)
            top += int(std::ceil((cell.height() - kMinHeight) / 2.0));
        if (fKind != Kind::Other || fTexts)
            painter->drawPixmap(cell.left() + kIconInset, top, GetBitmap());
    } else {
        QString text;
        switch (column) {
        case 1: text = NameText(); break;
        case 2: text = QString::fromStdString(SizeText()); break;
        case 3: text = DisplayName(DateText(style.dateFormat)); break;
        case 4: text = QString::fromStdString(GetPermissions()); break;
        default: break;
        }
        // A text that does not fit ends in an ellipsis, clear of the next column.
        const int room = std::max(cell.width() - 2 * kTextInset, 0);
        text = painter->fontMetrics().elidedText(text, Qt::ElideRight, room);
        painter->setPen((fMarked || fOver) ? style.selectedText : style.text);
        painter->drawText(cell.left() + kTextInset, cell.top() + style.baseline, text);
    }
    painter->restore();
}
