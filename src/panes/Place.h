// Where a pane can be, so that it can go there again: a local folder, a folder
// inside an archive, or a directory of a stored server session. The places a
// pane showed (its history), its tabs and the hotlist are kept as Places.
//
// A Place is saved as one line of text ("folder:", "archive:" or "server:",
// then percent-encoded fields apart by "#"), so any bytes of a name survive the
// settings file's line format; text that is not such a line reads as nothing.
// A server place names the session file, never a password.
//
// OpenPlace shows a place in a list: folders and archives here, server
// sessions through the opener the application sets (the panes do not reach the
// server code). Threads: GUI thread; nothing here touches the disk.
#pragma once
#include <QString>

#include <functional>
#include <optional>
#include <string>

class DirView;

struct Place {
    enum class Kind { Folder, Archive, Server };
    Kind kind = Kind::Folder;
    std::string path;    // the folder; the archive file; the directory on the server
    std::string inside;  // Archive: the folder inside it ("" at its root)
    std::string session; // Server: the session file's name
    std::string select;  // a row to select once shown ("" none); not saved in Text()

    bool operator==(const Place& other) const
    {
        return kind == other.kind && path == other.path && inside == other.inside && session == other.session;
    }

    std::string Text() const;
    static std::optional<Place> FromText(const std::string& text);
    // For menus: the folder's path, "archive.zip/inside", "session: /dir".
    QString Label() const;
};

// Shows `place` in `list`; false when it cannot be shown (a server place with
// no opener set). A folder that is gone is told as any folder shown. What the
// list shows is asked first whether it may be left (ListSource::MayLeave).
bool OpenPlace(DirView* list, const Place& place);

// How a server place is opened (the application connects the session).
void SetServerPlaceOpener(std::function<void(DirView* list, const Place& place)> opener);
