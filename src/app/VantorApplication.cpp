/*
 * Sets up the process-wide hooks for alerts, file operations and remote transfers, then builds and
 * starts the main window on top of them. Folder requests of every origin end in the window's
 * SetPath, one call per folder, so their order decides which folder stays on show. The entry
 * points use the window without a null check and rely on the constructor having made it.
 */
#include "app/VantorApplication.h"

#include "app/VantorWindow.h"
#include "fileops/ArchiveOperations.h"
#include "fileops/ChecksumOperations.h"
#include "fileops/CompareOperations.h"
#include "fileops/SplitOperations.h"
#include "fileops/RenameOperations.h"
#include "fileops/TransferQueue.h"
#include "ftp/FtpConnect.h"
#include "ftp/FtpTransferOperation.h"
#include "sftp/SftpConnect.h"
#include "sftp/SftpTransferOperation.h"
#include "info/PTGetInfo.h"
#include "info/ViewerWindow.h"
#include "platform/QuitSignals.h"
#include "platform/gui/WidgetAlerts.h"

#include <QScreen>

namespace {
constexpr int kInsetLeft = 10;
constexpr int kInsetTop = 40;
constexpr int kInsetRight = 20;
constexpr int kInsetBottom = 50;
} // namespace

VantorApplication::VantorApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Pantrel");
    // Drops the first character of kVersion; the window title below keeps the whole string.
    setApplicationVersion(QString(VantorWindow::kVersion).mid(1));
    setDesktopFileName("pantrel");
    InstallWidgetAlerts();
    RegisterArchiveOperations();
    RegisterChecksumOperations();
    RegisterRenameOperations();
    RegisterCompareOperations();
    RegisterSplitOperations();
    // Remote transfers: SFTP for the requests of SFTP panes, FTP for the others.
    TransferOperations::Register(TransferKind::Download, [](const TransferRequest& request) {
        return IsSftpRequest(request) ? MakeSftpDownload(request) : MakeFtpDownload(request);
    });
    TransferOperations::Register(TransferKind::Upload, [](const TransferRequest& request) {
        return IsSftpRequest(request) ? MakeSftpUpload(request) : MakeFtpUpload(request);
    });
    SetSftpConnectHook(&ConnectSftpList);
    // A transfer that starts while another runs offers to wait in the queue.
    TransferQueue::SetOffered(true);
    fWindow = new VantorWindow(InitialFrame(), QString("Pantrel ") + VantorWindow::kVersion);
    // Closing must only hide the window: the destructor deletes it, and a self-deleting window
    // would leave fWindow dangling.
    fWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    fWindow->Start();
    // Logging out (SIGTERM) and a closed terminal (SIGHUP) quit as Quit does,
    // the settings saved.
    new QuitSignals([this] { fWindow->close(); }, this);
    // Files dropped on a viewer show in the focused pane.
    ViewerWindow::SetRefsHandler([this](const std::vector<std::string>& paths) { RefsReceived(paths); });
}

VantorApplication::~VantorApplication()
{
    // Runs before the QApplication base is torn down, since a widget must not outlive the
    // application object.
    delete fWindow;
}

QRect VantorApplication::InitialFrame()
{
    // QRect's right and bottom are inclusive: the 1024 by 768 fallback ends at (1023, 767), so the
    // frame runs from (10, 40) to (1003, 717), 994 by 678 pixels.
    QRect screen = primaryScreen() ? primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    return QRect(QPoint(screen.left() + kInsetLeft, screen.top() + kInsetTop),
        QPoint(screen.right() - kInsetRight, screen.bottom() - kInsetBottom));
}

void VantorApplication::ArgvReceived(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments)
        fWindow->SetPath(argument);
}

void VantorApplication::RefsReceived(const std::vector<std::string>& paths)
{
    // Walks backwards: for A, B, C the calls are C, B, A, and A stays.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it)
        fWindow->SetPath(*it);
}

void VantorApplication::ItemsHandedOver(const std::vector<std::string>& items)
{
    for (const auto& item : items)
        fWindow->ShowItem(item);
    // The empty list changes no folder and only brings the window forward.
    FoldersHandedOver({});
}

void VantorApplication::InfoRequested(const std::vector<std::string>& paths)
{
    for (const auto& path : paths)
        OpenGetInfoWindow(QRect(QPoint(100, 100), QPoint(410, 500)), path);
}

void VantorApplication::FoldersHandedOver(const std::vector<std::string>& folders)
{
    ArgvReceived(folders);
    // Clears the minimized bit alone, so a maximized window comes back maximized; show() by itself
    // would leave it minimized.
    fWindow->setWindowState(fWindow->windowState() & ~Qt::WindowMinimized);
    fWindow->show();
    fWindow->raise();
    fWindow->activateWindow();
}
