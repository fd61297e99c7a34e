// One row of a directory list: a folder entry, an FTP or archive line given as
// texts, or the ".." row. A row keeps what it needs to sort and draw compactly;
// the cell texts (size, date, permissions) are formatted when drawn, and the
// file type (icon) is looked up once per kind of file, the first time it shows.
#pragma once
#include "platform/Entry.h"
#include "settings/Common.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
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

    // Rebuilds the row from the entry at `path`; keeps the marked and drag-over flags.
    void Update(const std::string& path, int32_t viewType);
    // The same from a status read already (off the GUI thread); `st` null when the
    // entry is gone: what is known stays, the permissions are not shown.
    void Update(std::string name, const struct stat* st, const struct stat* target);

    const std::string& GetEntryName() const { return fName; }
    bool IsDir() const { return fIsDir; }
    bool IsParent() const { return fKind == Kind::Parent; }
    Kind GetKind() const { return fKind; }
    int64_t GetSize() const { return fSize; }
    int64_t GetMTime() const { return fMTime; }
    uint32_t GetMode() const { return fMode; }
    const node_ref& GetNode() const { return fNode; }
    bool HasEntry() const { return fNode.node != 0; }

    // Set by the model, which keeps its ordered set of marks in step.
    bool IsMarked() const { return fMarked; }
    bool GetOver() const { return fOver; }
    void SetOver(bool on) { fOver = on; }

    // Texts of columns 1 to 4 (Name, Size, Date, Permissions).
    QString NameText() const { return DisplayName(fName); }
    std::string SizeText() const;
    std::string DateText(const char* format) const;
    std::string GetPermissions() const;
    // The folder's total size shown in the Size cell; sorting keeps using GetSize().
    void SetShownDirSize(int64_t bytes) { fShownDirSize = bytes; }

    static std::string GetStrPermissions(uint32_t mode);
    static std::string SizeTextFor(int64_t size);

    // The 16 x 16 icon (GUI thread only).
    const QPixmap& GetBitmap() const;
    // The type the icon shows: the identified one, else the name's (null for rows
    // without an entry of their own).
    const FileType* ShownType() const;
    // The type found in the file's content (Identify); it gives the icon for as long
    // as the row shows the same node.
    void SetIdentifiedType(const FileType* type) { fIdentifiedType = type; }
    // Draws one cell: background, then the icon (column 0) or the column's text.
    void DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected, const RowStyle& style) const;

private:
    friend class DirModel;

    void SetFromStat(const struct stat& st, const struct stat* target);
    // lstat of the entry, and stat of its target when it is a link; false when the
    // entry cannot be read. `*haveTarget` tells whether `target` was filled.
    static bool ReadStatus(const std::string& path, struct stat* st, struct stat* target, bool* haveTarget);

    // Texts given by FTP and archive listings, kept only for such rows.
    struct GivenTexts {
        std::string date;
        std::string permissions;
    };

    std::string fName;
    int64_t fSize = 0;
    int64_t fMTime = 0;
    int64_t fShownDirSize = -1;
    node_ref fNode;
    uint32_t fMode = 0;
    Kind fKind = Kind::File;
    bool fIsDir = false;
    bool fMarked = false;
    bool fOver = false;
    bool fPermsKnown = false;
    mutable const FileType* fType = nullptr; // looked up on first draw
    const FileType* fIdentifiedType = nullptr;
    std::unique_ptr<GivenTexts> fTexts;
};
