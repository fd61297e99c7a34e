/*
 * Opens a CopyWin owned by the top-level window of `from`, or by none when it is null.
 */
#include "fileops/StartTransfer.h"

#include "fileops/CopyWin.h"

CopyWin* StartTransfer(QWidget* from, const std::string& title, const TransferRequest& request)
{
    QWidget* owner = from ? from->window() : nullptr;
    const QRect frame = owner ? owner->frameGeometry() : QRect();
    return new CopyWin(frame, title, request, owner);
}
