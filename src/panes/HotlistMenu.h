// The hotlist's menu and its editor. The menu lists the places (choosing one
// shows it in the list it was opened for), then "Add current folder" and
// "Edit hotlist…"; the editor renames, reorders and deletes places and saves
// them when accepted. GUI thread only.
#pragma once
#include "panes/Hotlist.h"

#include <QDialog>

class DirView;
class QListWidget;
class QMenu;
class QPushButton;

// Fills `menu` (emptied first) for `list`.
void FillHotlistMenu(QMenu* menu, DirView* list);

class HotlistEditor : public QDialog {
    Q_OBJECT
public:
    explicit HotlistEditor(QWidget* parent);

    // The places as edited (names from the rows, in their order).
    std::vector<HotlistEntry> Entries() const;
    QListWidget* Rows() const { return fRows; }
    QPushButton* UpButton() const { return fUp; }
    QPushButton* DownButton() const { return fDown; }
    QPushButton* DeleteButton() const { return fDelete; }

private:
    void Move(int by);

    std::vector<HotlistEntry> fEntries; // in the rows' order
    QListWidget* fRows;
    QPushButton* fUp;
    QPushButton* fDown;
    QPushButton* fDelete;
};
