// Connecting a pane's list to an SFTP session: the password is taken from the
// credential store (none stored is no error: keys usually do), then the list
// shows the server's folder (SftpSource), listed on a worker; the questions
// that connecting needs open over the pane's window. Returns at once;
// `connected` runs on the GUI thread once the first listing completed.
#pragma once
#include "ftp/FtpSession.h"

#include <functional>

class DirView;

void ConnectSftpList(DirView* list, const ftp::FtpSession& session,
    std::function<void(const ftp::FtpSession&)> connected = {});

// The target a session names: its host (or ~/.ssh/config alias), its port when
// one was given, its user when one was given.
struct SftpTarget;
SftpTarget SftpTargetOf(const ftp::FtpSession& session);
