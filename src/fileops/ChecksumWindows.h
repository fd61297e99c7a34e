// The windows of the checksum operations (ChecksumOperations.h): the choice
// made before hashing (algorithm, one file for all or one per file) and the
// list of a verification's results.
//
// Threads: GUI thread only; neither touches the disk.
#pragma once
#include "fileops/Checksum.h"
#include "fileops/ChecksumOperations.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// "Calculate Checksums": the algorithm (SHA-256 first) and where the lines go.
class ChecksumDialog : public QDialog {
    Q_OBJECT
public:
    // `single` when one file is marked: one file per file is then chosen first.
    ChecksumDialog(bool single, QWidget* parent);

    ChecksumAlgorithm Algorithm() const;
    // The name of the one file for all, or "" for one file per file. The name
    // the user typed, as bytes.
    std::string OneFileName() const;

    QComboBox* AlgorithmBox() const { return fAlgorithm; }
    QRadioButton* OneFileButton() const { return fOneFile; }
    QRadioButton* PerFileButton() const { return fPerFile; }
    QLineEdit* NameField() const { return fName; }

private:
    void AlgorithmChanged();

    QComboBox* fAlgorithm;
    QRadioButton* fOneFile;
    QRadioButton* fPerFile;
    QLineEdit* fName;
    std::string fDefaultStem = "checksums";
};

// The results of a verification: every file with OK, FAILED or MISSING (and
// the unreadable and refused ones), the count, the lines that were not read,
// and "Mark Failed", which hands the paths of the failed files to `mark`.
class ChecksumReportWin : public QWidget {
    Q_OBJECT
public:
    using MarkFunction = std::function<void(const std::vector<std::string>& paths)>;
    ChecksumReportWin(std::shared_ptr<const ChecksumReport> report, MarkFunction mark, QWidget* owner);

    QLabel* SummaryLabel() const { return fSummary; }
    QTreeWidget* Table() const { return fTable; }
    QPushButton* MarkButton() const { return fMark; }

private:
    std::shared_ptr<const ChecksumReport> fReport;
    MarkFunction fMarkFunction;
    QLabel* fSummary;
    QTreeWidget* fTable;
    QPushButton* fMark;
};
