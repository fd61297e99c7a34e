// Connecting a pane's list to a stored session: the session file is read, the
// password taken from the file's legacy value or the credential store, and asked
// for when no store could be reached; then the list shows the server's directory
// (FtpSource), listed on a worker. Everything here returns at once; `connected`
// runs on the GUI thread once the first listing completed, with the session.
#pragma once
#include "ftp/FtpSession.h"

#include <chrono>
#include <functional>
#include <vector>
#include <string>

class DirView;

// A session whose protocol is SFTP is handed, as read from its file (the legacy
// password included, the store not asked), to the SFTP connect hook; without one
// the user is told that SFTP cannot be reached.
// `directory` (when not empty) is shown instead of the session's remote folder.
void ConnectFtpList(DirView* list, const std::string& sessionFileName,
    std::function<void(const ftp::FtpSession&)> connected = {}, const std::string& directory = {});

// Connects `list` to an SFTP session; calls `connected` (GUI thread) once the
// first listing completed. Set once at start-up by the SFTP pane's code.
using SftpConnectHook = std::function<void(DirView* list, const ftp::FtpSession& session,
    std::function<void(const ftp::FtpSession&)> connected)>;
void SetSftpConnectHook(SftpConnectHook hook);

// Shows the local folder the list kept while it showed a server; false when it
// shows none.
bool DisconnectFtpList(DirView* list);

// Shows the local folder again in every list of `lists` that shows a server and
// waits at most `bound` for the goodbyes (QUIT) of their connections: for
// closing the main window, so that a dead server cannot hold up quitting.
void DisconnectFtpLists(const std::vector<DirView*>& lists, std::chrono::milliseconds bound);
