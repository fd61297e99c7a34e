// What the commands of a list do with the rows it shows: transfer requests made
// from the rows to act on and received onto the list (a drop, a paste), the
// desktop's file clipboard, new folders, delete, identifying file types, folder
// sizes, and opening files in the text editor or the viewer. The list
// (DirView.h) draws, selects and maps keys and clicks; it hands its commands
// here, and these ask it which rows to act on. What each does for a kind of
// list is asked of the source (ListSource.h). GUI thread only.
#pragma once
#include "fileops/TransferRequest.h"
#include "platform/Message.h"

#include <memory>
#include <string>
#include <vector>

class DirView;
class FolderSession;
class OffGuiCalls;

class ListCommands {
public:
    ListCommands(DirView& list, FolderSession& session);
    ~ListCommands();
    ListCommands(const ListCommands&) = delete;
    ListCommands& operator=(const ListCommands&) = delete;

    // --- transfer requests
    // Builds a request of `kind` from the rows to act on, or returns false when
    // there are none.
    bool GetRequest(TransferKind kind, TransferRequest* out) const;
    // The same as the routing message of the code's kind ('DATA' a copy).
    bool GetRefMsg(uint32_t code, Message* out) const;
    // The kind a routing code asks for ('DATA': a copy).
    static TransferKind KindOfCode(uint32_t code);
    // Checks a transfer request and opens its transfer window. `dropRow` is the row
    // under the pointer of a drop, -1 for requests from the keyboard.
    // True when a transfer window was opened for it.
    bool ReceiveTransfer(const TransferRequest& request, int dropRow);
    // Builds a transfer request ("Copy", "Move", "Link", "Pack", "UnPack") from the
    // rows to act on and hands it to the main window; false when there is nothing.
    bool SendTransferRequest(const std::string& typeOfCopy);
    // The copy request of local files dropped or pasted: their entries (looked
    // up on disk), and the folder they come from (`from`, else the first one's
    // folder). No entries when none of them is there.
    static TransferRequest FilesRequest(const std::vector<std::string>& paths, std::string from);

    // --- the file clipboard
    // The rows to act on to the desktop's file clipboard (their names as text
    // when they are not local entries).
    void CopyToClipboard(bool cut);
    // The clipboard's files into the shown folder, as a drop of them there would
    // be (a cut moves them, and the clipboard is emptied once the move starts).
    void PasteFromClipboard();

    // --- new folders and delete
    // The name a new folder gets: "New Folder", "New Folder 2", ... ("" when all are taken).
    std::string NewFolderName() const;
    bool MkDir(const std::string& name);
    // Makes a new folder and opens the rename field on its row.
    void DoNewFolder();
    // Asks, then moves the rows to act on to the Trash (deletes them in the Trash).
    void Trash();
    // The delete question for `names`; `permanent` inside the Trash.
    static std::string DeleteQuestion(const std::vector<std::string>& names, bool permanent);

    // --- looking at entries
    // Sniffs the types of the rows to act on and stores them where the volume allows.
    void Identify();
    // Opens the rows to act on in the desktop's text editor.
    void OpenEditor();
    // Opens the selected file of a local folder in a viewer window.
    void OpenLister();
    // Starts computing the selected folder's size into its Size cell; returns 0.
    int64_t GetSize();
    // Whether a look at the disk one of these started is still out.
    bool IsReading() const;

private:
    DirView& fList;
    FolderSession& fSession;
    std::unique_ptr<OffGuiCalls> fDiskCalls; // pasted entries, the editor's files, identified types
};
