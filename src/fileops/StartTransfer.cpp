/*
 * Passes the calling widget's window and its frame to a new CopyWin, or null and an empty QRect
 * without a widget.
 */
#include "fileops/StartTransfer.h"

#include "fileops/CopyWin.h"

CopyWin* StartTransfer(QWidget* from, const std::string& title, const std::string& destination, const Message& request)
{
    QWidget* owner = from ? from->window() : nullptr;
    const QRect frame = owner ? owner->frameGeometry() : QRect();
    return new CopyWin(frame, title, destination, request, owner);
}
