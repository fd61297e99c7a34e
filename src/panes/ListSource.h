// What a directory list shows: one object per kind of list. LocalFolderSource
// shows a local folder, QueryResultsSource the entries a search found,
// ArchiveSource a folder inside an archive, FtpSource a server's directory
// (src/ftp/). The session showing a source (FolderSession.h) lists it, merges
// its rows, keeps the totals and follows it with the live updates it offers;
// the list (DirView.h) draws the rows, keeps the selection and the marks and
// finishes every listing the same way (row 0 selected, the pane told, progress
// stopped, alerts last). Everything that differs by kind is asked of the
// source: how the rows are read, how they are followed, the header text, where
// Up leads, what opening a row does, the request its rows make, what a drop
// onto it does, rename, new folder and delete, and what the pane around the
// list shows (a folder tree, a server's log).
//
// Adding a kind of list:
//   1. Derive one class from ListSource (in the kind's own folder, e.g.
//      src/ftp/FtpSource.*); Kind() answers its PT_DIRVIEW_ value.
//   2. StartListing reads the rows off the GUI thread and reports them through
//      ListingCallbacks (ListingStart, batches, ListingResult); Cancel of the
//      returned Listing stops it. A listing read in one go uses ListInOneBatch.
//   3. Override what the kind does differently from the defaults below (they
//      refuse or answer no): Parent, Open, BuildRequest, Receive, Rename,
//      MakeFolder, Delete, OfferLiveUpdates, the questions of the pane.
//   4. Show it in a list with DirView::Show(std::make_unique<YourSource>(...)).
//
// Threads: a source is created, asked and destroyed on the GUI thread; only
// the work a Listing runs (and what a source starts on a worker) leaves it,
// and it reports back through the callbacks on the GUI thread.
#pragma once
#include "fileops/TransferRequest.h"
#include "panes/DirLister.h"
#include "panes/DirListItem.h"
#include "panes/LiveUpdates.h"
#include "panes/Place.h"
#include "platform/Message.h"
#include "platform/Status.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

// A listing in progress. Destroying it cancels it; a cancelled listing reports
// nothing more.
class Listing {
public:
    virtual ~Listing() = default;
    virtual void Cancel() = 0;
};

// A listing read in one go: the rows a kind's `work` reads on a worker, or
// nothing to show (the list then keeps what it had).
struct OneBatch {
    bool opened = true;
    RowBatch rows;
    int count = -1;               // entries for the progress bar (-1: the rows)
    std::function<void()> before; // on the GUI thread, before the list hears of it
    std::function<void()> after;  // on the GUI thread, once it has (the kind's alerts)
};
// Runs `work` on a worker and reports what it read in one batch, on
// `context`'s thread, in the order ListingCallbacks gives.
std::unique_ptr<Listing> ListInOneBatch(QObject* context, ListingCallbacks callbacks, std::function<OneBatch()> work);

// What a list should do with a transfer request dropped or routed onto it.
struct TransferAnswer {
    enum class Action {
        Ignore,   // nothing to do (dropped onto its own folder, an unsupported request)
        Refused,  // the source told the user why (an alert was shown)
        Transfer, // open a transfer window titled `title` into `destination`
    };
    Action action = Action::Ignore;
    std::string title;
    std::string destination;
    std::optional<TransferRequest> request; // what the window carries out, when not the request received
    std::function<void()> whenDone;   // on the GUI thread once the window is done (a relisting)
};

// The result of rename, new folder and delete.
struct ChangeResult {
    enum class Effect {
        Refused,  // this kind does not do that; nothing happened
        Failed,   // tried and failed (`status` says why); nothing changed
        Done,     // done at once; `path` names the entry made (new folders)
        Started,  // runs on a worker; the list hears of it through its listing or live updates
        Transfer, // `request` is to be carried out by a transfer window (deletes)
    };
    Effect effect = Effect::Refused;
    status_t status = B_OK;
    std::string path;
    TransferRequest request;

    static ChangeResult Started() { return Of(Effect::Started, B_OK); }
    static ChangeResult Failed(status_t why) { return Of(Effect::Failed, why); }

private:
    static ChangeResult Of(Effect effect, status_t status)
    {
        ChangeResult r;
        r.effect = effect;
        r.status = status;
        return r;
    }
};

class ListSource {
public:
    virtual ~ListSource() = default;

    // The PT_DIRVIEW_ value of this kind (to name it in tests and messages;
    // what differs by kind is asked through the questions below).
    virtual int32_t Kind() const = 0;
    // The list's current path: the folder shown, or for kinds that are not a
    // local folder the local folder the pane keeps beside it (requests carry
    // it as their source unless the kind sets its own).
    virtual std::string Path() const = 0;
    // The text of the pane's header.
    virtual QString HeaderText() const;
    // Where the list is, to go there again (history, tabs, the hotlist);
    // nothing for what cannot be shown again (search results).
    virtual std::optional<Place> Where() const { return std::nullopt; }
    // A source showing `place` through what this one holds (another directory
    // of the same server session, on its connection); null when only a new
    // source can show it.
    virtual std::unique_ptr<ListSource> SourceFor(const Place&) const { return nullptr; }
    // Whether this source shows the local folder `path` (a list asked to show
    // it again does nothing).
    virtual bool ShowsFolder(const std::string& path) const;
    // Asked before the list shows something else; false keeps this source
    // (an FTP list asks whether to disconnect).
    virtual bool MayLeave() { return true; }

    // --- listing
    // Starts reading the rows. The callbacks run on `context`'s thread (the
    // GUI thread) in the order ListingCallbacks gives; after
    // ListingStart::NothingToShow the list keeps what it had.
    virtual std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) = 0;
    // How the list follows changes of what it shows without reading it again;
    // null: it does not (it is read again on Refresh). Asked once the source
    // is first listed; `host` is the session showing it.
    virtual std::unique_ptr<LiveUpdates> OfferLiveUpdates(LiveUpdates::Host&) const { return nullptr; }

    // --- what the pane around the list shows
    // Whether the rows are the entries of one local folder, Path() (commands
    // that work on local folders only: multi-rename, checksums, restore).
    virtual bool ShowsLocalFolder() const { return false; }
    // Whether a folder tree may stand beside the list.
    virtual bool OffersTree() const { return false; }
    // Whether the rows are members of an archive (they name nothing on disk).
    virtual bool ShowsArchive() const { return false; }
    // Whether the list shows a server: the pane shows the server's log and a
    // Disconnect button, and its header names the source from the moment it
    // is being listed (the connection says how far it got).
    virtual bool ShowsServerLog() const { return false; }

    // --- navigation
    struct Up {
        std::unique_ptr<ListSource> source; // what Up shows; none: Up does nothing
        std::string select;                 // the row to select there ("" none)
        bool remember = false;              // Down returns to this source's Path()
    };
    virtual Up Parent() const { return {}; }
    // What opening a row (not the ".." row) does: the source to show next, or
    // none when the source handled it itself (a file opened in its application)
    // or there is nothing to do.
    virtual std::unique_ptr<ListSource> Open(const DirListItem&) { return nullptr; }
    // The local entry whose kind decides what opening the row does (it may sit
    // on a mount that never answers), or nothing when Open needs no disk. The
    // list looks at that entry on a worker (localentries::ProbeToOpen) and opens
    // it with localentries::OpenProbed instead of calling Open.
    virtual std::optional<std::string> EntryToOpen(const DirListItem&) const { return std::nullopt; }

    // --- rows as entries
    // The local path of a row's entry, "" when the row has none (the ".." row,
    // FTP and archive rows).
    virtual std::string PathOf(const DirListItem&) const { return {}; }
    // The path a command on the selected row acts on (GetSelected); nothing for
    // kinds whose rows name nothing on disk.
    virtual std::optional<std::string> CommandPath(const DirListItem&) const { return std::nullopt; }
    // Whether the rows' files may be opened in an editor or viewer (a kind that
    // refuses tells the user why).
    virtual bool MayOpenFiles() const { return true; }
    // Whether folder sizes can be computed for its folder rows.
    virtual bool HasFolderSizes() const { return false; }
    // A text drawn after a row's name ("" none): the Trash tells where an entry
    // came from and when it was deleted. Answered from what the listing read.
    virtual QString ExtraText(const DirListItem&) const { return {}; }

    // --- transfer requests
    // Fills `out` for the given rows, in that order, asked to `kind` (Copy,
    // Move, Link, Pack, Unpack; a kind whose rows name nothing on disk makes its
    // own); false when this kind makes no request. Where the source leaves the
    // request's source empty, the list sets its own path.
    virtual bool BuildRequest(const std::vector<const DirListItem*>&, TransferKind, TransferRequest*) const
    {
        return false;
    }
    // A request dropped (`dropRow` the row under the pointer, or null) or routed
    // from the keyboard onto this list.
    virtual TransferAnswer Receive(const TransferRequest&, const DirListItem*) const { return {}; }

    // --- dragging rows
    // A kind whose rows name nothing on disk drags the request they make (this
    // code, e.g. an unpack) instead of file URLs; 0 drags the rows' files.
    virtual uint32_t DragRequestCode() const { return 0; }

    // --- changing entries
    virtual bool CanRename() const { return false; }
    virtual ChangeResult Rename(const DirListItem&, const std::string&) { return {}; }
    // The name a new folder gets is chosen by the list; MakeFolder makes it.
    virtual bool CanMakeFolder() const { return false; }
    virtual ChangeResult MakeFolder(const std::string&) { return {}; }
    virtual bool CanDelete() const { return false; }
    // Whether a delete of its rows is for good (the Trash itself).
    virtual bool DeleteIsPermanent() const { return false; }
    // Deletes the rows the user confirmed.
    virtual ChangeResult Delete(const std::vector<const DirListItem*>&) { return {}; }
};
