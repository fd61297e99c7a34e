// What a drag of a list's rows carries, and what a drop onto a list reads of
// it: local files as file:// URLs of their bytes (with the folder of the list
// they were dragged from, when that is one of ours), and requests that must not
// leave the program (a download carries the session's password), which stay
// here and are named in the drag only by the process and a serial number.
// Members of an archive travel as their unpack request (ArchiveSource.h).
#pragma once
#include "fileops/TransferRequest.h"

#include <string>
#include <vector>

class QMimeData;
class QPixmap;
class QWidget;

namespace dragdata {
// The drag data of the local files `paths`, dragged from the list on `from`.
QMimeData* ForFiles(const std::vector<std::string>& paths, const std::string& from);
// The local files a drop carries ("" for URLs that are not local files), and in
// `from` the folder of our list they were dragged from ("" when none).
std::vector<std::string> DroppedFiles(const QMimeData* data, std::string* from);
// Drags `request` (the only one held until the next such drag).
void StartHeld(QWidget* from, const TransferRequest& request, const QPixmap& image);
bool IsHeld(const QMimeData* data);
// The held request of a drop (marked as dragged); false for other drops and
// for a request dragged before the last one.
bool HeldRequest(const QMimeData* data, TransferRequest* request);
} // namespace dragdata
