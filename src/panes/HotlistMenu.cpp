#include "panes/HotlistMenu.h"

#include "panes/DirView.h"
#include "panes/ListSource.h"
#include "platform/Alerts.h"
#include "platform/Entry.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

void FillHotlistMenu(QMenu* menu, DirView* list)
{
    menu->clear();
    menu->setObjectName("HotlistMenu");
    QPointer<DirView> target = list;
    const std::vector<HotlistEntry> entries = LoadHotlist();
    for (const HotlistEntry& entry : entries) {
        QAction* action = menu->addAction(QString::fromStdString(entry.name));
        action->setToolTip(entry.place.Label());
        const Place place = entry.place;
        QObject::connect(action, &QAction::triggered, menu, [target, place] {
            if (target && !OpenPlace(target, place))
                Alert("Hotlist", "This place cannot be opened here.", {"OK"});
        });
    }
    if (!entries.empty())
        menu->addSeparator();
    QAction* add = menu->addAction("Add current folder");
    add->setObjectName("addCurrent");
    QObject::connect(add, &QAction::triggered, menu, [target] {
        if (!target)
            return;
        const std::optional<Place> place = target->Source().Where();
        if (!place) {
            Alert("Hotlist", "What this pane shows cannot be kept in the hotlist.", {"OK"});
            return;
        }
        std::vector<HotlistEntry> now = LoadHotlist();
        for (const HotlistEntry& entry : now)
            if (entry.place == *place)
                return; // there already
        now.push_back({place->Label().toStdString(), *place});
        if (!SaveHotlist(now))
            Alert("Hotlist", "The hotlist could not keep every place (a path too long, or too many places).", {"OK"});
    });
    QAction* edit = menu->addAction("Edit hotlist…");
    edit->setObjectName("editHotlist");
    QObject::connect(edit, &QAction::triggered, menu, [target] {
        if (!target)
            return;
        auto* editor = new HotlistEditor(target->window());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(editor, &QDialog::accepted, editor, [editor] {
            if (!SaveHotlist(editor->Entries()))
                Alert("Hotlist", "The hotlist could not keep every place.", {"OK"});
        });
        editor->open();
    });
}

HotlistEditor::HotlistEditor(QWidget* parent) : QDialog(parent), fEntries(LoadHotlist())
{
    setObjectName("HotlistEditor");
    setWindowTitle("Edit Hotlist");
    resize(520, 360);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    fRows = new QListWidget(this);
    fRows->setObjectName("places");
    for (const HotlistEntry& entry : fEntries) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.name), fRows);
        item->setToolTip(entry.place.Label());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    row->addWidget(fRows, 1);
    auto* side = new QVBoxLayout;
    fUp = new QPushButton("Move &Up", this);
    fDown = new QPushButton("Move &Down", this);
    fDelete = new QPushButton("&Delete", this);
    auto* rename = new QPushButton("&Rename", this);
    for (QPushButton* button : {rename, fUp, fDown, fDelete})
        side->addWidget(button);
    side->addStretch();
    row->addLayout(side);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(rename, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = fRows->currentItem())
            fRows->editItem(item);
    });
    connect(fUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(fDown, &QPushButton::clicked, this, [this] { Move(1); });
    connect(fDelete, &QPushButton::clicked, this, [this] {
        const int at = fRows->currentRow();
        if (at < 0)
            return;
        delete fRows->takeItem(at);
        fEntries.erase(fEntries.begin() + at);
    });
    if (fRows->count() > 0)
        fRows->setCurrentRow(0);
}

void HotlistEditor::Move(int by)
{
    const int at = fRows->currentRow();
    const int to = at + by;
    if (at < 0 || to < 0 || to >= fRows->count())
        return;
    QListWidgetItem* item = fRows->takeItem(at);
    fRows->insertItem(to, item);
    std::swap(fEntries[size_t(at)], fEntries[size_t(to)]);
    fRows->setCurrentRow(to);
}

std::vector<HotlistEntry> HotlistEditor::Entries() const
{
    std::vector<HotlistEntry> out = fEntries;
    for (int i = 0; i < fRows->count() && size_t(i) < out.size(); ++i) {
        const std::string name = NameFromText(fRows->item(i)->text());
        out[size_t(i)].name = name.empty() ? out[size_t(i)].place.Label().toStdString() : name;
    }
    return out;
}
