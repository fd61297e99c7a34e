// MultiRenameWin: the multi-rename window over the marked entries of one
// folder: the pattern, search and replace, case and counter (RenameRules), a
// live table of old -> new names with what blocks a rename in red, "Rename",
// which runs the renames as one transfer-window operation
// (RenameOperations.h), and "Undo", which gives the last renames' entries
// their old names back as one step.
//
// Threads: GUI thread only; the names come from the list that opened it
// (no disk), the renames run in the transfer window.
#pragma once
#include "fileops/RenameOperations.h"
#include "fileops/RenamePattern.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class MultiRenameWin : public QWidget {
    Q_OBJECT
public:
    // `inputs`: the marked entries; `existing`: every name of the folder.
    MultiRenameWin(const std::string& folder, std::vector<RenameInput> inputs, std::set<std::string> existing,
        QWidget* owner);

    RenameRules Rules() const;
    const std::vector<RenameRow>& Rows() const { return fRows; }
    // The last renames that stand (null when none, or once undone).
    std::shared_ptr<const RenameRecord> LastRenames() const { return fLast; }
    const std::string& Folder() const { return fFolder; }

    QLineEdit* PatternField() const { return fPattern; }
    QTreeWidget* Table() const { return fTable; }
    QPushButton* RenameButton() const { return fRename; }
    QPushButton* UndoButton() const { return fUndo; }

signals:
    // A run of renames (or of their undoing) has finished; `record` holds what stands.
    void renamed();

private:
    void Update();
    void Run(const std::vector<RenameStep>& steps, bool undoing);

    const std::string fFolder;
    std::vector<RenameInput> fInputs;   // their current names
    std::set<std::string> fExisting;
    std::vector<RenameRow> fRows;
    std::shared_ptr<RenameRecord> fLast; // the last renames that stand
    bool fRunning = false;

    QLineEdit* fPattern;
    QLineEdit* fSearch;
    QLineEdit* fReplace;
    QCheckBox* fRegex;
    QCheckBox* fAll;
    QComboBox* fCase;
    QSpinBox* fStart;
    QSpinBox* fStep;
    QSpinBox* fDigits;
    QLabel* fStatus;
    QTreeWidget* fTable;
    QPushButton* fRename;
    QPushButton* fUndo;
};
