/*
 * Opens transfer and viewer windows on behalf of the panes, which reach this code only through the
 * PaneWindows interface once Install has registered the single instance.
 */
#include "app/AppWindows.h"

#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "info/ViewerWindow.h"

#include <QRect>

namespace {
// Where the viewer opens when a list asks for it.
const QRect kViewerFrame(QPoint(50, 50), QPoint(300, 500));
} // namespace

bool AppWindows::OpenTransfer(
    QWidget* from, const std::string& title, const TransferRequest& request, std::function<void()> whenDone)
{
    CopyWin* window = StartTransfer(from, title, request);
    if (!window)
        return false;
    // With `from` as the context, the callback is dropped if that widget is destroyed first;
    // without one the window itself serves.
    if (whenDone)
        QObject::connect(window, &CopyWin::finished, from ? static_cast<QObject*>(from) : window, std::move(whenDone));
    return true;
}

void AppWindows::OpenViewer(QWidget* from, const std::string& path)
{
    OpenViewerWindow(kViewerFrame, path, from);
}

void AppWindows::Install()
{
    static AppWindows windows;
    PaneWindows::Set(&windows);
}
