// What a Trash's info files say of the entries a pane on its files/ folder
// lists: where each came from and when it was deleted, shown after its name.
// The info files are read on a worker once the folder has been listed.
#pragma once
#include "panes/ListSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class TrashNotes {
public:
    using Notes = std::unordered_map<std::string, QString>;

    // Starts the listing of the trash files/ folder `folder` with `start`; when it
    // has finished, the info files are read off the GUI thread, and the listing's
    // own `finished` runs once the notes are in (so the rows are drawn with them).
    std::unique_ptr<Listing> Wrap(const std::string& folder, QObject* context, ListingCallbacks callbacks,
        const std::function<std::unique_ptr<Listing>(ListingCallbacks)>& start);
    // "from <folder>, deleted <date>" for the entry `name`, "" when its info is unknown.
    QString For(const std::string& name) const;

    // The notes of every entry of the trash files/ folder `folder` (disk: a worker's).
    static Notes Read(const std::string& folder);

private:
    std::shared_ptr<Notes> fNotes = std::make_shared<Notes>();
};
