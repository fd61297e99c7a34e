// The pack (615) and unpack (618) operations of the transfer window, on the
// archive code (src/archive). Registered with TransferOperations by
// RegisterArchiveOperations() at start-up.
//
// Pack asks "Zip Filename:" (initially "Pantrel.zip") through the job's text
// asker (TransferJob::AskText: the transfer window's prompt), then packs the request's
// entries into that archive in the destination folder with names relative to its source:
// a zip archive (clsZipper), or a tar, compressed tar or 7z archive (TarPacker)
// when the name ends so (PackFormatOfName).
// An existing file of that name is never replaced (the problem says so).
// Unpack unpacks the request's files then folders of its archive below its
// archive folder into the destination; a member whose target exists is put to the
// overwrite question of a copy ("Item Exists", with its "all" answers). Both report progress, Pause and Stop through
// the TransferJob (between chunks) and every problem the archive code met;
// a stopped pack leaves no archive, a stopped member no partial file.
#pragma once
#include "fileops/TransferOperation.h"

#include <string>

void RegisterArchiveOperations();

// The prompt's label and initial text.
inline constexpr const char* kZipNamePrompt = "Zip Filename:";
inline constexpr const char* kDefaultZipName = "Pantrel.zip";
// The comment every archive made by the pack operation carries.
inline constexpr const char* kZipComment = "Pantrel Zip File";
