// The windows of comparing and synchronising panes and of splitting a file:
// the choices made before a comparison, the preview of a synchronisation
// (one row per entry to copy, with its direction and a check box), and the
// size of the pieces of a split.
//
// Threads: GUI thread only; none of them touches the disk.
#pragma once
#include "fileops/CompareOperations.h"
#include "fileops/FolderCompare.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

// "Compare Panes": which panes, the time tolerance, contents and sub-folders.
class CompareDialog : public QDialog {
    Q_OBJECT
public:
    CompareDialog(const CompareOptions& options, bool everyPane, QWidget* parent);

    CompareOptions Options() const;
    // Every pane that shows a local folder, rather than this pane and the next.
    bool EveryPane() const;

    QRadioButton* EveryPaneButton() const { return fEvery; }
    QSpinBox* ToleranceBox() const { return fTolerance; }
    QCheckBox* ContentsBox() const { return fContents; }
    QCheckBox* SubfoldersBox() const { return fSubfolders; }

private:
    QRadioButton* fTwo;
    QRadioButton* fEvery;
    QSpinBox* fTolerance;
    QCheckBox* fContents;
    QCheckBox* fSubfolders;
};

// "Synchronise": what would be copied which way under the rule chosen, each
// row with a check box; entries the rule does not settle are listed apart.
// Accepting it leaves the rows kept in Job().
class SyncWin : public QDialog {
    Q_OBJECT
public:
    SyncWin(std::shared_ptr<const CompareReport> report, int64_t toleranceSeconds, QWidget* parent);

    SyncJob Job() const;

    QComboBox* RuleBox() const { return fRule; }
    QTreeWidget* Rows() const { return fRows; }
    QCheckBox* AskBox() const { return fAsk; }
    QPushButton* SyncButton() const { return fSync; }

private:
    void Plan();

    std::shared_ptr<const CompareReport> fReport;
    int64_t fTolerance;
    SyncPlan fPlan;
    QComboBox* fRule;
    QTreeWidget* fRows;
    QLabel* fSummary;
    QCheckBox* fAsk;
    QPushButton* fSync;
};

// "Split File": the size of the pieces (typed, or one of the usual sizes).
class SplitDialog : public QDialog {
    Q_OBJECT
public:
    SplitDialog(const std::string& fileName, int64_t fileSize, QWidget* parent);

    // The size typed, when it is one.
    std::optional<int64_t> PieceSize() const;
    QComboBox* SizeBox() const { return fSize; }
    QPushButton* SplitButton() const { return fSplit; }

private:
    void SizeChanged();

    int64_t fFileSize;
    QComboBox* fSize;
    QLabel* fPieces;
    QPushButton* fSplit;
};
