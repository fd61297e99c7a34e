// The Keys page of the preferences window: every menu command with its key, in
// menu order. Selecting a command and pressing a key in the field below gives
// it that key; "No Key" takes its key away and "Default" gives it back its
// usual one. A key another command has, or one needed for typing, is refused
// and the page says why; nothing changes then. The page edits a copy of the
// key map, which the window writes and hands on when OK is pressed.
#pragma once
#include "settings/KeyMap.h"

#include <QLineEdit>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

// A field that takes the next key pressed (with its modifiers) as a key rather
// than as text: Tab and Shift+Tab still move the focus, Escape leaves it alone.
class KeyCaptureField : public QLineEdit {
    Q_OBJECT
public:
    explicit KeyCaptureField(QWidget* parent = nullptr);

signals:
    void captured(const QKeySequence& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

class KeysOptionsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCommandColumn = 0;
    static constexpr int kKeyColumn = 1;

    KeysOptionsView(const KeyMap& keys, QWidget* parent = nullptr);

    const KeyMap& Keys() const { return fKeys; }
    // Whether a key was changed since the page opened.
    bool Changed() const { return fChanged; }

    // Gives the selected command `key` (empty: no key); false and the reason
    // shown when it is refused.
    bool AssignToSelected(const QKeySequence& key);

    QTreeWidget* List() const { return fList; }
    KeyCaptureField* Field() const { return fField; }
    QLabel* Note() const { return fNote; }
    QPushButton* NoKeyButton() const { return fNoKey; }
    QPushButton* DefaultButton() const { return fDefault; }

private:
    void Fill();
    void ShowRow(int row);
    void SelectionMoved();
    std::string SelectedName() const;

    KeyMap fKeys;
    bool fChanged = false;
    QTreeWidget* fList = nullptr;
    KeyCaptureField* fField = nullptr;
    QLabel* fNote = nullptr;
    QPushButton* fNoKey = nullptr;
    QPushButton* fDefault = nullptr;
};
