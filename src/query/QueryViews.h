// The three pages of the query window: the name, volume and text criteria
// (GeneralView), the date and size criteria (AdvancedView) and an empty page for
// stored queries (LoadSaveView). The pages hold controls only; QueryWindow reads them.
#pragma once
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class GeneralView : public QWidget {
    Q_OBJECT
public:
    explicit GeneralView(QWidget* parent);

    QComboBox* NameMenu() const { return fNameMenu; }
    QLineEdit* NameField() const { return fName; }
    QComboBox* VolumeMenu() const { return fVolumes; }
    QCheckBox* FindText() const { return fFindText; }
    QLineEdit* TextField() const { return fText; }

private:
    QComboBox* fNameMenu;
    QLineEdit* fName;
    QComboBox* fVolumes;
    QCheckBox* fFindText;
    QLineEdit* fText;
};

class AdvancedView : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedView(QWidget* parent);
    // Room for every row as placed in this font, so the window grows to show them.
    QSize sizeHint() const override;

    QCheckBox* DateBetween() const { return fDateBetween; }
    QLineEdit* Date(int which, int part) const { return fDate[which][part]; } // part: 0 month, 1 day, 2 year
    QCheckBox* NotOlderThan() const { return fNotOlderThan; }
    QLineEdit* Age() const { return fAge; }
    QComboBox* AgeUnits() const { return fAgeUnits; }
    QCheckBox* FileSize() const { return fFileSize; }
    QComboBox* SizeOperators() const { return fSizeOperators; }
    QLineEdit* Size() const { return fSize; }
    QComboBox* SizeUnits() const { return fSizeUnits; }

private:
    QCheckBox* fDateBetween;
    QLineEdit* fDate[2][3];
    QCheckBox* fNotOlderThan;
    QLineEdit* fAge;
    QComboBox* fAgeUnits;
    QCheckBox* fFileSize;
    QComboBox* fSizeOperators;
    QLineEdit* fSize;
    QComboBox* fSizeUnits;
};

class LoadSaveView : public QWidget {
    Q_OBJECT
public:
    explicit LoadSaveView(QWidget* parent) : QWidget(parent) {}
};
