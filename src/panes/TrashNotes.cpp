/*
 * Holds back the end of a trash listing until the info files have been read. Wrap swaps the
 * `finished` callback for one that starts Read through OffGuiCall; the resulting map then replaces
 * the one For looks in, and the caller's callback gets the listing's own status. The map is held
 * by a shared pointer that the callbacks copy, so it outlives a TrashNotes destroyed in the
 * meantime.
 */
#include "panes/TrashNotes.h"

#include "fileops/TrashRestore.h"
#include "panes/OffGuiCall.h"
#include "platform/Entry.h"

#include <dirent.h>

namespace {
// A Trash may hold any number of entries; notes past this many are not read.
constexpr size_t kMaxNotes = 100000;
constexpr const char* kInfoSuffix = ".trashinfo";

// The listing and, once it is over, the reading of the notes.
class NotesListing : public Listing {
public:
    std::unique_ptr<Listing> inner;
    std::unique_ptr<OffGuiCall> reading;
    // `reading` is null until the inner listing has finished, so a cancel may meet either stage
    // and passes to whichever exists.
    void Cancel() override
    {
        if (inner)
            inner->Cancel();
        if (reading)
            reading->Cancel();
    }
};
} // namespace

std::unique_ptr<Listing> TrashNotes::Wrap(const std::string& folder, QObject* context, ListingCallbacks callbacks,
    const std::function<std::unique_ptr<Listing>(ListingCallbacks)>& start)
{
    auto listing = std::make_unique<NotesListing>();
    NotesListing* raw = listing.get(); // callbacks stop when the listing is cancelled or gone
    std::shared_ptr<Notes> notes = fNotes;
    std::function<void(ListingResult)> finished = std::move(callbacks.finished);
    callbacks.finished = [raw, notes, folder, context, finished](ListingResult status) {
        std::function<Notes()> read = [folder] { return Read(folder); };
        std::function<void(Notes&)> done = [notes, finished, status](Notes& read) {
            *notes = std::move(read);
            if (finished)
                finished(status);
        };
        raw->reading = OffGuiCall::Start<Notes>(context, std::move(read), std::move(done));
    };
    listing->inner = start(std::move(callbacks));
    return listing;
}

QString TrashNotes::For(const std::string& name) const
{
    auto it = fNotes->find(name);
    return it == fNotes->end() ? QString() : it->second;
}

TrashNotes::Notes TrashNotes::Read(const std::string& folder)
{
    Notes notes;
    // The info folder is the sibling of files/: "/t/files" leads to "/t/info".
    const std::string info = JoinPath(ParentPath(folder), "info");
    DIR* dir = ::opendir(info.c_str());
    if (!dir)
        return notes;
    const std::string suffix = kInfoSuffix;
    while (const dirent* d = ::readdir(dir)) {
        if (notes.size() >= kMaxNotes)
            break;
        const std::string file = d->d_name;
        // The strict size test drops a file named just ".trashinfo", which would leave an empty
        // entry name; "a.txt.trashinfo" stands for the entry "a.txt".
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix.size());
        TrashedEntry entry;
        if (ReadTrashedEntry(JoinPath(folder, name), &entry) != B_OK)
            continue;
        std::string date = entry.deletionDate.substr(0, 16);
        date[10] = ' ';
        notes.emplace(name, "from " + DisplayName(ParentPath(entry.originalPath)) + ", deleted "
                + QString::fromStdString(date));
    }
    ::closedir(dir);
    return notes;
}
