// One row of a directory list: a folder entry, an FTP or archive line given as
// texts, or the ".." row. A row keeps what it needs to sort and draw compactly;
// the cell texts (size, date, permissions) are formatted when drawn, and the
// file type (icon) is looked up once per kind of file, the first time it shows.
// A big folder has a million rows, so a row is 56 bytes in a slot of the row
// pool (RowStore.h): its name inline up to 15 bytes, the texts of FTP and archive
// rows behind one pointer.
#pragma once
#include "panes/RowStore.h"
#include "platform/Entry.h"
#include "settings/Common.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

class QPainter;
class QPixmap;
class QRect;
struct FileType;

// View types of a list.
constexpr int32_t PT_DIRVIEW_QUERY = 1100;
constexpr int32_t PT_DIRVIEW_LOCAL = 1101;
constexpr int32_t PT_DIRVIEW_FTP = 1102;
constexpr int32_t PT_DIRVIEW_ZIP = 1103;

// Colours and format a list hands to its rows when they draw.
struct RowStyle {
    QColor background;     // this row's background (alternation applied by the list)
    QColor text;
    QColor selectedText;   // marked rows and the drag-over row
    QColor selectionBar;   // background of the selected row
    const char* dateFormat = "%D %R";
    int baseline = 14;     // text baseline below the cell's top
    QString extra;         // drawn after the name (ListSource::ExtraText)
};

class DirListItem {
public:
    enum class Kind : uint8_t { File, Directory, Link, Other, Parent };

    static constexpr int kMinHeight = 20;

    // A row for an entry whose status was read already (the lister's path):
    // `st` from lstat, `target` from stat when the entry is a link (null when the
    // link's target cannot be read). `name` is the leaf name, or in query views the
    // full path.
    DirListItem(std::string name, const struct stat& st, const struct stat* target);
    // A row for the entry at `path`, read now (links not followed for the entry
    // itself); null when it cannot be read. Query views name rows by full path.
    static std::unique_ptr<DirListItem> FromPath(const std::string& path, int32_t viewType);
    // A row from texts (FTP and archive listings).
    DirListItem(const std::string& name, const std::string& size, const std::string& date, const std::string& permissions);
    // The ".." row of FTP and archive listings.
    DirListItem();
    ~DirListItem();
    DirListItem(const DirListItem&) = delete;
    DirListItem& operator=(const DirListItem&) = delete;

    // Rows live in the row pool.
    static void* operator new(size_t size);
    static void operator delete(void* row);

    // lstat of the entry, and stat of its target when it is a link; false when the
    // entry cannot be read. `*haveTarget` tells whether `target` was filled.
    static bool ReadStatus(const std::string& path, struct stat* st, struct stat* target, bool* haveTarget);
    // The name a row of a list of `viewType` gives the entry at `path`: the whole
    // path in query results, else its leaf.
    static std::string NameIn(const std::string& path, int32_t viewType);
    // Rebuilds the row from the entry at `path`; keeps the marked and drag-over flags.
    void Update(const std::string& path, int32_t viewType);
    // The same from a status read already (off the GUI thread); `st` null when the
    // entry is gone: what is known stays, the permissions are not shown.
    void Update(std::string name, const struct stat* st, const struct stat* target);
    // How many times rows were rebuilt in place (by Update), in the process:
    // whoever keeps figures over rows (the footer's totals) knows by it that
    // they still hold.
    static uint64_t UpdateCount();

    // The leaf name, or in query views the full path.
    std::string GetEntryName() const { return fName.String(); }
    std::string_view NameView() const { return fName.View(); }
    const char* NameCStr() const { return fName.CStr(); }
    bool IsDir() const { return Has(kIsDir); }
    bool IsParent() const { return fKind == Kind::Parent; }
    Kind GetKind() const { return fKind; }
    // Folders count as 0 bytes.
    int64_t GetSize() const { return fKind == Kind::Directory || fSize < 0 ? 0 : fSize; }
    int64_t GetMTime() const { return fMTime; }
    uint32_t GetMode() const { return fMode; }
    node_ref GetNode() const;
    bool HasEntry() const { return !Has(kHasTexts) && fNode != 0; }

    // Set by the model, which keeps its ordered set of marks in step.
    bool IsMarked() const { return Has(kMarked); }
    bool GetOver() const { return Has(kOver); }
    void SetOver(bool on) { Set(kOver, on); }

    // Texts of columns 1 to 4 (Name, Size, Date, Permissions).
    QString NameText() const { return DisplayName(GetEntryName()); }
    std::string SizeText() const;
    std::string DateText(const char* format) const;
    std::string GetPermissions() const;
    // The folder's total size shown in the Size cell; sorting keeps using GetSize().
    // (Shown by folders only.)
    void SetShownDirSize(int64_t bytes)
    {
        if (fKind == Kind::Directory)
            fSize = bytes < 0 ? -1 : bytes;
    }

    static std::string GetStrPermissions(uint32_t mode);
    static std::string SizeTextFor(int64_t size);

    // The 16 x 16 icon (GUI thread only).
    const QPixmap& GetBitmap() const;
    // The type the icon shows: the identified one, else the name's (null for rows
    // without an entry of their own).
    const FileType* ShownType() const;
    // The type found in the file's content (Identify); it gives the icon for as long
    // as the row shows the same node.
    void SetIdentifiedType(const FileType* type)
    {
        fType = type;
        Set(kIdentified, type != nullptr);
    }
    // Draws one cell: background, then the icon (column 0) or the column's text.
    void DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected, const RowStyle& style) const;

private:
    friend class DirModel;
    void SetMarked(bool on) { Set(kMarked, on); }

    void SetFromStat(const struct stat& st, const struct stat* target);

    // Texts given by FTP and archive listings, kept only for such rows.
    struct GivenTexts {
        std::string date;
        std::string permissions;
    };

    enum Flag : uint8_t {
        kIsDir = 1,
        kMarked = 2,
        kOver = 4,
        kPermsKnown = 8,
        kIdentified = 16, // fType is the type found in the content
        kHasTexts = 32,   // fTexts, not fNode
        kWideDevice = 64, // fDevice indexes the table of devices beyond 32 bits
    };
    bool Has(Flag flag) const { return (fFlags & flag) != 0; }
    void Set(Flag flag, bool on) { fFlags = on ? uint8_t(fFlags | flag) : uint8_t(fFlags & ~flag); }
    const GivenTexts* Texts() const { return Has(kHasTexts) ? fTexts : nullptr; }
    void DropTexts();
    void SetDevice(dev_t device);

    RowName fName;
    int64_t fSize = 0; // files and links: bytes, or -1 when unknown; folders: the total shown, or -1
    int64_t fMTime = 0;
    union {
        uint64_t fNode = 0;  // rows of entries: the node number
        GivenTexts* fTexts;  // FTP and archive rows (kHasTexts), owned
    };
    // Looked up on first draw, or the identified type (kIdentified).
    mutable const FileType* fType = nullptr;
    uint32_t fDevice = 0;
    uint16_t fMode = 0;
    Kind fKind = Kind::File;
    uint8_t fFlags = 0;
};
