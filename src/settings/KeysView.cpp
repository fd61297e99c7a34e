/*
 * Shows a private copy of the key map as a two-column list and changes it one command at a time. A
 * key pressed in the capture field arrives as the captured signal, while the two buttons supply an
 * empty or the default sequence; all three end in AssignToSelected, which lets KeyMap::SetKey
 * decide and then redraws one row. A row's number is its index in Bindings() and its first column
 * is the name used for lookups, so the list must keep the map's order and names.
 */
#include "settings/KeysView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// For display only: NativeText spells the keys the platform's way, and an empty sequence gives an
// empty text.
QString KeyText(const QKeySequence& key)
{
    return key.toString(QKeySequence::NativeText);
}

// Holding Ctrl for Ctrl+K sends a key press for Ctrl first; without this test that press would be
// captured before K arrives.
bool IsModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_Hyper_L
        || key == Qt::Key_Hyper_R || key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_unknown;
}
} // namespace

KeyCaptureField::KeyCaptureField(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setPlaceholderText("Press the new key");
}

// Tab and Shift+Tab reach keyPressEvent only through event(): the focus chain
// takes them first.
bool KeyCaptureField::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // A key that is some menu command's shortcut comes here, not to the menu.
        event->accept();
        // With the override accepted, Qt goes on to deliver the press as an ordinary KeyPress,
        // which keyPressEvent can capture.
        return true;
    }
    return QLineEdit::event(event);
}

void KeyCaptureField::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || IsModifierKey(key)) {
        QWidget::keyPressEvent(event); // moves the focus, or leaves the page to the window
        return;
    }
    // The keypad bit is kept, so a digit on the keypad stays distinct from the same digit in the
    // main row.
    Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
                                                          | Qt::MetaModifier | Qt::KeypadModifier);
    event->accept();
    emit captured(QKeySequence(QKeyCombination(mods, Qt::Key(key))));
}

KeysOptionsView::KeysOptionsView(const KeyMap& keys, QWidget* parent) : QWidget(parent), fKeys(keys)
{
    setObjectName("KeysView");
    fList = new QTreeWidget(this);
    fList->setObjectName("KeyList");
    fList->setAccessibleName("Menu commands and their keys");
    fList->setColumnCount(2);
    fList->setHeaderLabels({"Command", "Key"});
    fList->setRootIsDecorated(false);
    fList->setUniformRowHeights(true);
    fList->header()->setStretchLastSection(true);
    fList->header()->setSectionResizeMode(kCommandColumn, QHeaderView::ResizeToContents);

    auto* label = new QLabel("New key:", this);
    fField = new KeyCaptureField(this);
    fField->setObjectName("KeyField");
    fField->setAccessibleName("New key");
    label->setBuddy(fField);
    fNoKey = new QPushButton("No Key", this);
    fNoKey->setObjectName("NoKey");
    fDefault = new QPushButton("Default", this);
    fDefault->setObjectName("DefaultKey");
    fNote = new QLabel(this);
    fNote->setObjectName("KeyNote");
    fNote->setAccessibleName("What became of the key");
    fNote->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(fField, 1);
    row->addWidget(fNoKey);
    row->addWidget(fDefault);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(fList, 1);
    layout->addLayout(row);
    layout->addWidget(fNote);

    Fill();
    connect(fList, &QTreeWidget::currentItemChanged, this, [this] { SelectionMoved(); });
    connect(fField, &KeyCaptureField::captured, this, [this](const QKeySequence& key) { AssignToSelected(key); });
    connect(fNoKey, &QPushButton::clicked, this, [this] { AssignToSelected({}); });
    // The default goes through the same check as a pressed key, so it is refused while another
    // command holds it. Bindings() returns a copy, so the loop is not disturbed when the
    // assignment changes fKeys.
    connect(fDefault, &QPushButton::clicked, this, [this] {
        const std::string name = SelectedName();
        for (const KeyMap::Binding& binding : fKeys.Bindings())
            if (binding.name == name)
                AssignToSelected(binding.defaultKey);
    });
    // Done after the connections, so that selecting the first row runs SelectionMoved and fills
    // the field.
    if (fList->topLevelItemCount() > 0)
        fList->setCurrentItem(fList->topLevelItem(0));
}

void KeysOptionsView::Fill()
{
    fList->clear();
    for (const KeyMap::Binding& binding : fKeys.Bindings()) {
        auto* item = new QTreeWidgetItem(fList);
        item->setText(kCommandColumn, QString::fromStdString(binding.name));
        item->setText(kKeyColumn, KeyText(binding.key));
    }
}

// Rewrites one row's key in place, which keeps the selection that Fill() would lose by clearing
// the list. A row of -1 has no item and changes nothing.
void KeysOptionsView::ShowRow(int row)
{
    const std::vector<KeyMap::Binding> bindings = fKeys.Bindings();
    if (QTreeWidgetItem* item = fList->topLevelItem(row); item && row < int(bindings.size()))
        item->setText(kKeyColumn, KeyText(bindings[size_t(row)].key));
}

// Empty when no row is current, which AssignToSelected takes as nothing to do.
std::string KeysOptionsView::SelectedName() const
{
    const QTreeWidgetItem* item = fList->currentItem();
    return item ? item->text(kCommandColumn).toStdString() : std::string();
}

void KeysOptionsView::SelectionMoved()
{
    fNote->clear();
    const QTreeWidgetItem* item = fList->currentItem();
    fField->setText(item ? KeyText(fKeys.KeyFor(item->text(kCommandColumn).toStdString())) : QString());
}

bool KeysOptionsView::AssignToSelected(const QKeySequence& key)
{
    const std::string name = SelectedName();
    if (name.empty())
        return false;
    std::string why;
    if (!fKeys.SetKey(name, key, &why)) {
        // fField still shows the command's present key, because a captured press does not write to
        // the field itself.
        fNote->setText(QString::fromStdString(why));
        return false;
    }
    // Stays set from here on, even if a later assignment brings the old key back.
    fChanged = true;
    ShowRow(fList->indexOfTopLevelItem(fList->currentItem()));
    fField->setText(KeyText(key));
    fNote->setText(key.isEmpty() ? QString("\"%1\" has no key now.").arg(QString::fromStdString(name))
                                 : QString("\"%1\" is now on %2.").arg(QString::fromStdString(name), KeyText(key)));
    return true;
}
