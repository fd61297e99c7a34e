// The list in the middle of every pane: a multi-column view of one folder (or an
// FTP directory, an archive folder, query results). It lists a local folder on a
// worker thread, keeps its rows sorted with ".." first, then folders, then files,
// reads its display settings and tells its pane what changed by direct calls.
#pragma once
#include "panes/DirListItem.h"
#include "panes/DirModel.h"
#include "platform/Message.h"

#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DirLister;
class DirPane;

// Results of GetSelected.
constexpr int32_t PT_NO_VALUE = 0;
constexpr int32_t PT_FOLDER = 1;
constexpr int32_t PT_FILE = 2;

class DirView : public QTreeView {
    Q_OBJECT
public:
    // Default column widths (Name, Size, Date, Permissions follow the icon column).
    static constexpr int kColumnWidths[DirModel::kColumnCount] = {20, 108, 70, 145, 100};
    static constexpr int kMinColumnWidth = 20;

    DirView(const std::string& path, const QString& label, DirPane* parent);
    ~DirView() override;

    // --- population
    // Lists the current path (falling back to the home folder when it does not exist).
    void AttachedToWindow();
    // Starts listing a local folder. When the folder does not exist, the rows and
    // the current path stay as they were and `done` gets -1; otherwise the rows are
    // replaced once the folder opened and `done` gets 1 when the listing completed.
    void Populate(const std::string& path, std::function<void(int32_t)> done = {});
    // Stops watching and listing, unmarks and removes every row.
    void Clear();
    // Shows another folder (nothing happens when it is already shown).
    void SetPath(const char* path);
    void Refresh();
    bool IsListing() const { return fLister != nullptr; }
    const std::string& GetPath() const { return fCurrentPath; }
    const std::string& GetCachedPath() const { return fCachedPath; }
    void PostPopulate();
    void AlternateColors();
    status_t CheckError(status_t status, const char* path);

    // --- sorting and columns
    void SetSortMode(int column, int mode);
    int GetSort() const { return fModel->SortColumn(); }
    int GetSortMode() const { return fModel->GetSortMode(); }
    void SortingChanged();
    void ColumnWidthChanged(int column, int width);
    void SetColumnWidth(int column, int width);
    int ColumnWidth(int column) const;
    void SetColumnLabel(const QString& label) { fModel->SetColumnLabel(0, label); }

    // --- settings
    void GetPreferences();
    void SetDateFormat(const char* format) { fDateFormat = format; }
    void SetProgressFlag(bool on) { fProgressFlag = on; }
    bool AlternateColorsOn() const { return fAlternateColors; }
    QColor ViewColor() const { return fViewColor; }
    // The background of a row as drawn (alternation applied).
    QColor RowBackground(int row) const;
    RowStyle StyleForRow(int row) const;

    // --- notifications to the pane (direct calls)
    void NotifyParent(uint32_t what);
    void UpdateStatusBar(uint32_t what, int32_t count = 1);
    void SetStatusBarMax(int32_t max);

    // --- rows and selection
    DirModel* Model() const { return fModel; }
    int CountItems() const { return fModel->CountItems(); }
    DirListItem* ItemAt(int row) const { return fModel->ItemAt(row); }
    int CurrentSelection() const;
    void Select(int row);
    int FindItem(const std::string& name) const;
    // The footer's totals: "12 of 3456k in 2 of 17 files selected".
    std::string GetFiles() const;
    const std::vector<DirListItem*>& MarkedRows() const { return fMarked; }

    int32_t fDirViewType = PT_DIRVIEW_LOCAL;

signals:
    // A listing completed (1) or its folder did not exist (-1).
    void listingFinished(int result);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void HeaderClicked(int section);
    void SectionResized(int section, int oldSize, int newSize);
    void ListingOpened(const std::string& path, status_t status, const std::function<void(int32_t)>& done);
    void ListingFinished(const std::string& path, status_t status, const std::function<void(int32_t)>& done);
    void UpdateSortIndicator();
    void ClearRows();
    void StopNodeMonitoring();
    void DoNodeMonitor(const std::string& path);

    DirPane* fParent;
    DirModel* fModel;
    std::unique_ptr<DirLister> fLister;
    std::string fCurrentPath;
    std::string fCachedPath;
    bool fCachedPathValid = false;
    std::string fDefaultPath;
    std::string fDateFormat;
    bool fProgressFlag = true;
    bool fAlternateColors = true;
    bool fMonitoring = false;
    bool fReady = false;        // constructed: notifications may go out
    bool fSettingWidth = false; // column widths set by the program are not reported
    QColor fViewColor;
    QColor fTextColor;
    QColor fSelectedTextColor;
    QColor fSelectionBarColor;
    int fBaseline = 14;
    std::vector<DirListItem*> fMarked; // in marking order; agrees with the rows' flags
};

// Colours of the settings are drawn opaque, as the copy drawing mode did.
QColor ToQColor(rgb_color c);
