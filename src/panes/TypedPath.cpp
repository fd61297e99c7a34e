/*
 * Turns typed text into an absolute path and finds the place a pane shows for it. Absolute only
 * rewrites the text; Locate then asks the disk, and when the path runs through a file it climbs to
 * the nearest entry that exists and, if that is an archive, passes the remainder to InArchive. A
 * Target starts as Missing, so a branch that finds nothing has only to fill in `error`.
 */
#include "panes/TypedPath.h"

#include "archive/TarReader.h"
#include "archive/ZipListing.h"
#include "panes/ArchiveSource.h"
#include "platform/Directories.h"
#include "platform/Entry.h"

#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace typedpath {

std::string Absolute(const std::string& typed, const std::string& base)
{
    std::string path = typed;
    // Spaces around a pasted path are no part of it.
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\n'))
        path.pop_back();
    size_t lead = 0;
    while (lead < path.size() && (path[lead] == ' ' || path[lead] == '\t'))
        ++lead;
    path.erase(0, lead);
    if (path.empty())
        return {};
    if (path.rfind("file:", 0) == 0) {
        const QUrl url(QString::fromStdString(path));
        // Another computer's file is not this one's.
        if (!url.isValid() || !url.isLocalFile() || !(url.host().isEmpty() || url.host() == "localhost"))
            return {};
        path = url.toLocalFile().toStdString();
        if (path.empty())
            return {};
    } else if (path == "~" || path.rfind("~/", 0) == 0) {
        // Only the "~" is cut off, so the slash after it stays: with the home "/home/u", "~/a"
        // becomes "/home/u/a". A text such as "~x" is not matched here and counts as a relative
        // name.
        path = HomeFolder() + path.substr(1);
    }
    if (path.front() != '/')
        path = JoinPath(base.empty() ? std::string("/") : base, path);
    return NormalizePath(path);
}

namespace {
std::string ErrorText(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: return "No such folder or file: " + path;
    case ENOTDIR: return "Not a folder: " + ParentPath(path);
    case EACCES: return "You may not open " + path;
    default: return path + ": " + std::strerror(error);
    }
}

// The directory (ending "/") or member named by `inner` ("a/b") in the archive.
Target InArchive(const std::string& archive, const std::string& inner)
{
    Target target;
    target.archive = archive;
    std::vector<ZipMember> members;
    std::string error;
    if (IsZipArchiveName(archive)) {
        ReadZipMembers(archive.c_str(), &members, &error);
    } else {
        clsTarReader reader(archive);
        std::vector<TarMember> tarMembers;
        if (!reader.ReadMembers(&tarMembers))
            error = reader.OpenError();
        members = clsTarReader::AsListing(tarMembers);
    }
    // The error text matters only when no member was read; otherwise the members at hand are used.
    if (members.empty()) {
        target.error = error.empty() ? "The archive " + archive + " is empty." : error;
        return target;
    }
    if (inner.empty()) {
        target.kind = Target::Kind::InArchive;
        return target;
    }
    // The member is found among the rows of the directory above it.
    const size_t slash = inner.rfind('/');
    // `above` keeps its trailing slash, the form ZipRowsOf is given: "a/b" splits into "a/" and
    // "b", a plain "b" into "" and "b".
    const std::string above = slash == std::string::npos ? std::string() : inner.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? inner : inner.substr(slash + 1);
    for (const ZipRow& row : ZipRowsOf(members, above)) {
        if (row.name != leaf)
            continue;
        target.kind = Target::Kind::InArchive;
        // A folder is entered with nothing selected, while a file is selected in the directory
        // that holds it.
        target.directory = row.folder ? inner + "/" : above;
        target.select = row.folder ? std::string() : leaf;
        return target;
    }
    target.error = "No such folder or file in the archive: " + inner;
    return target;
}
} // namespace

Target Locate(const std::string& path)
{
    Target target;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            target.kind = Target::Kind::Folder;
            target.folder = path;
        } else {
            // A file (an archive too) is shown selected in its folder.
            target.kind = Target::Kind::File;
            target.folder = ParentPath(path);
            target.select = LeafName(path);
        }
        return target;
    }
    // Kept now because the stat calls below may overwrite errno.
    const int error = errno;
    if (error == ENOTDIR) {
        // Through a file: an archive's folder or member, when the file is an archive.
        for (std::string up = ParentPath(path); up != "/"; up = ParentPath(up)) {
            // Entries beneath the file fail as well, so the walk goes on up: "/d/x.zip/a/b" tries
            // "/d/x.zip/a", then "/d/x.zip", and leaves "a/b" as the inner path. The first entry
            // that exists decides.
            if (::stat(up.c_str(), &st) != 0)
                continue;
            if (S_ISREG(st.st_mode) && OpensAsArchive(up))
                return InArchive(up, path.substr(up.size() + 1));
            break;
        }
    }
    target.error = ErrorText(error, path);
    return target;
}
} // namespace typedpath
