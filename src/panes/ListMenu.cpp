/*
 * Builds the pop-up menu for a row, runs it and returns the code stored in the chosen action, for
 * the caller to carry out. The row must be selected and marked beforehand, because OpenWithFor
 * works from the list's current selection and its rows to act on, not from a row number.
 */
#include "panes/ListMenu.h"

#include "fileops/TrashRestore.h"
#include "panes/DirView.h"
#include "panes/OpenWithMenu.h"
#include "platform/MessageCodes.h"
#include "platform/MimeTypes.h"

#include <QMenu>

QMenu* ListMenu::OpenWithFor(const DirView& list, const DirListItem& item, QWidget* parent)
{
    // MayOpenFiles is asked last because a kind that refuses tells the user why; folders, ".." and
    // rows without a local path never get that far.
    if (item.IsParent() || item.IsDir() || list.PathOfRow(list.CurrentSelection()).empty() || !list.Source().MayOpenFiles())
        return nullptr;
    std::vector<std::string> paths;
    // Folders and rows without a path are skipped, so two marked files and a folder give two
    // paths.
    for (int row : list.RowsToActOn())
        if (const DirListItem* r = list.ItemAt(row); r && !r->IsDir())
            if (std::string path = list.PathOfRow(row); !path.empty())
                paths.push_back(std::move(path));
    if (paths.empty())
        return nullptr;
    // The type comes from `item` alone, even when several files are passed on.
    const FileType* type = item.ShownType();
    const std::string mime = type ? type->mimeName.toStdString() : "application/octet-stream";
    return new OpenWithMenu(std::move(paths), mime, parent);
}

uint32_t ListMenu::Run(DirView& list, const QPoint& globalPos, int row, bool treeShown)
{
    QMenu menu(&list);
    menu.setObjectName("DirViewPopUp");
    auto add = [&](const QString& label, uint32_t what) {
        QAction* action = menu.addAction(label);
        action->setData(QVariant::fromValue(quint32(what)));
    };
    // The controller has selected and marked the row already.
    const DirListItem* item = list.ItemAt(row);
    // Without a row, only the commands for the list itself are offered.
    if (item) {
        add(item->IsParent() ? "Up One Level" : "Open", ID_FILE_OPEN);
        if (QMenu* openWith = OpenWithFor(list, *item, &menu))
            menu.addMenu(openWith);
        menu.addSeparator();
        if (!item->IsParent()) {
            add("Edit Name", ID_FILE_RENAME);
            add("Get Info", ID_FILE_GETINFO);
            add("Identify", ID_FILE_IDENTIFY);
            add("Delete File(s)", ID_FILE_DELETE);
            add("Calculate Checksums…", ID_FILE_CHECKSUM);
            add("Verify Checksums", ID_FILE_VERIFY);
            menu.addSeparator();
        }
    }
    if (item && !item->IsParent() && list.Source().ShowsLocalFolder() && NamesTrashFilesFolder(list.GetPath()))
        add("Restore", ID_FILE_RESTORE);
    add("Paste", ID_FILE_PASTE);
    add("New Folder", ID_FILE_FOLDER);
    add("Open Tracker", ID_APPS_TRACKER);
    // ".." is ruled out here too, so it gets the plain terminal entry.
    if (item && item->IsDir() && !item->IsParent())
        add(QString("Open Terminal To [%1]").arg(item->NameText()), ID_APPS_TERMINALHERE);
    else
        add("Open Terminal", ID_APPS_TERMINAL);
    menu.addSeparator();
    add("Add Pane", ID_VIEW_ADDFILE);
    add("Remove Pane", ID_VIEW_REMFILE);
    menu.addSeparator();
    if (treeShown)
        add("Remove Tree", ID_VIEW_REMTREE);
    else
        add("View Tree", ID_VIEW_TREE);

    QAction* chosen = menu.exec(globalPos);
    // A menu closed without a choice gives a null action, hence 0.
    return chosen ? chosen->data().value<quint32>() : 0;
}
