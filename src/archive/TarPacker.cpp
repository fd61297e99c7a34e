/*
 * Packs files, folders and links into a tar, plain or compressed, or a 7z archive through
 * libarchive. Pack goes over the paths twice: Size adds up the totals for the progress, then Write
 * puts out one entry at a time and recurses into folders. The archive grows under a temporary name
 * in its final folder and takes its own name when complete, so a failed or stopped run leaves no
 * half archive under that name. What cannot be read is reported and left out, while a failure to
 * write the archive or a stop by a callback ends the run.
 */
#include "archive/TarPacker.h"

#include "platform/Entry.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Folders nested deeper than this are left out (and reported): the walk
// recurses, and no real tree comes near it.
constexpr int kMostDepth = 512;
// Bytes read from a file at a time.
constexpr size_t kChunk = 1 << 20;

bool EndsWith(const std::string& name, const char* ending)
{
    const size_t n = std::strlen(ending);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ending) == 0;
}

// The open folder `name` inside `dirFd`, never through a link; null with errno.
UniqueDir OpenFolder(int dirFd, const char* name)
{
    return OpenDir(UniqueFd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

std::string Errno(int err) { return std::strerror(err); }
} // namespace

// Case does not matter, so "A.TGZ" gives TarGz; a name with no known ending, "x.gz" among them,
// falls through to Zip.
PackFormat PackFormatOfName(const std::string& name)
{
    if (EndsWith(name, ".tar"))
        return PackFormat::Tar;
    if (EndsWith(name, ".tar.gz") || EndsWith(name, ".tgz"))
        return PackFormat::TarGz;
    if (EndsWith(name, ".tar.xz") || EndsWith(name, ".txz"))
        return PackFormat::TarXz;
    if (EndsWith(name, ".tar.zst") || EndsWith(name, ".tzst"))
        return PackFormat::TarZst;
    if (EndsWith(name, ".7z"))
        return PackFormat::SevenZip;
    return PackFormat::Zip;
}

// The archive being written: libarchive's writer on the temporary, and what
// pairs hard links.
struct TarPacker::Writer {
    archive* a = nullptr;
    // Stays null for 7z, where each name of a hard-linked file is written with its own data.
    archive_entry_linkresolver* links = nullptr;
    std::unique_ptr<char[]> buffer{new char[kChunk]};
    bool failed = false;

    // Freeing an archive that is still open makes libarchive finish it, which may write to the
    // descriptor, so this has to run before the temporary is closed.
    ~Writer()
    {
        if (links)
            archive_entry_linkresolver_free(links);
        if (a)
            archive_write_free(a);
    }
};

TarPacker::TarPacker(std::string archivePath, PackFormat format) : fArchivePath(std::move(archivePath)), fFormat(format)
{
}

// With the root "/home/u", "/home/u/docs/a" becomes "docs/a"; slashes left in front are dropped,
// so no entry has an absolute name. The root itself gives an empty name, which Write leaves out.
std::string TarPacker::EntryName(const std::string& path) const
{
    std::string name = path;
    if (!fFileRoot.empty() && name.compare(0, fFileRoot.size(), fFileRoot) == 0)
        name.erase(0, fFileRoot.size());
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    return name;
}

void TarPacker::Report(const std::string& path, const std::string& text) { fProblems.push_back({path, text}); }

// Counts each entry it can look at, but adds bytes for regular files alone, since links and
// folders carry no data in the archive. Each level keeps its folder open during the recursion, so
// a deep tree takes as many descriptors as it has levels.
void TarPacker::Size(int dirFd, const char* name, const std::string& path, int depth)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return; // the packing pass reports it
    ++fFilesCounted;
    if (S_ISREG(st.st_mode)) {
        fTotalBytes += st.st_size;
        return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMostDepth)
        return;
    UniqueDir dir = OpenFolder(dirFd, name);
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir.get()))
        if (!IsDotOrDotDot(e->d_name))
            Size(::dirfd(dir.get()), e->d_name, JoinPath(path, e->d_name), depth + 1);
}

// Returns false when the whole run must end, with fError or fStopped set; an entry left out gives
// true and the walk goes on. Names are opened relative to the parent's descriptor, so a parent
// moved meanwhile does not lead the walk elsewhere.
bool TarPacker::Write(Writer& writer, int dirFd, const char* name, const std::string& path, int depth)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Report(path, "It could not be read (" + Errno(errno) + "); it was left out.");
        return true;
    }
    // The temporary lies in a folder that may itself be packed; without this the archive would
    // read its own growing output.
    if (uint64_t(st.st_dev) == fTempDevice && uint64_t(st.st_ino) == fTempInode)
        return true; // the archive itself
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        Report(path, "Only files, folders and links are packed; it was left out.");
        return true;
    }
    const std::string entryName = EntryName(path);
    if (entryName.empty()) {
        Report(path, "It has no name inside the archive; it was left out.");
        return true;
    }
    UniqueFd file;
    UniqueDir folder;
    if (S_ISREG(st.st_mode)) {
        // The name may have changed since the look above: O_NOFOLLOW refuses a link and O_NONBLOCK
        // keeps a pipe from hanging the open. The second fstat takes size and type from the file
        // actually read.
        file = UniqueFd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Report(path, "It could not be opened (" + Errno(errno) + "); it was left out.");
            return true;
        }
    } else if (S_ISDIR(st.st_mode)) {
        if (depth >= kMostDepth) {
            Report(path, "It lies too deep inside its folders; it was left out.");
            return true;
        }
        folder = OpenFolder(dirFd, name);
        if (!folder) {
            Report(path, "The folder could not be opened (" + Errno(errno) + "); it was left out.");
            return true;
        }
    }

    archive_entry* entry = archive_entry_new2(writer.a);
    archive_entry_copy_stat(entry, &st);
    archive_entry_copy_pathname(entry, (S_ISDIR(st.st_mode) ? entryName + "/" : entryName).c_str());
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the recorded length shows a target that grew: for a length of 5 the
        // buffer holds 6, so a result of 5 is whole, while 6 may be cut short and is refused.
        std::string target(size_t(std::max<off_t>(st.st_size, 0)) + 1, '\0');
        const ssize_t n = ::readlinkat(dirFd, name, target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            archive_entry_free(entry);
            Report(path, "The link could not be read; it was left out.");
            return true;
        }
        target.resize(size_t(n));
        archive_entry_copy_symlink(entry, target.c_str());
        archive_entry_set_size(entry, 0);
    }
    // stat gives folders a size of their own, often 4096; announced in the header, it would
    // promise data that does not follow.
    if (!S_ISREG(st.st_mode))
        archive_entry_set_size(entry, 0);

    // A file that shares its inode with one packed before becomes a hard link
    // to it (in the tar formats; the resolver hands back what to write now).
    archive_entry* spare = nullptr;
    // For a further name of an inode already packed, the resolver sets the hard link and drops the
    // size, so the data loop below writes nothing.
    if (writer.links && S_ISREG(st.st_mode) && st.st_nlink > 1)
        archive_entry_linkify(writer.links, &entry, &spare);
    if (spare)
        archive_entry_free(spare); // only formats that delay links hand one back
    if (!entry)
        return true;

    if (fCallbacks->beginFile && !fCallbacks->beginFile(path, S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0)) {
        archive_entry_free(entry);
        fStopped = true;
        return false;
    }
    // libarchive's codes are negative and fall with severity: a warning (-20) passes, a failed
    // (-25) or fatal (-30) result ends the run.
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN) {
        fError = std::string("The archive could not be written: ") + archive_error_string(writer.a);
        archive_entry_free(entry);
        writer.failed = true;
        return false;
    }
    const int64_t announced = archive_entry_size(entry);
    archive_entry_free(entry);

    if (S_ISREG(st.st_mode) && announced > 0) {
        int64_t done = 0;
        bool shrank = false;
        // Exactly the announced bytes are written. For 2.5 MiB the reads ask for 1, 1 and 0.5 MiB,
        // and what a growing file gained meanwhile is not read.
        while (done < announced) {
            const size_t want = size_t(std::min<int64_t>(int64_t(kChunk), announced - done));
            ssize_t n = 0;
            if (!shrank) {
                n = ::read(file.Get(), writer.buffer.get(), want);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    Report(path, n < 0 ? "It could not be read whole (" + Errno(errno) + "); its entry is cut."
                                       : std::string("It got shorter while it was packed; its entry is cut."));
                    // The header already promised the full size, so the rest is filled with zeros.
                    // If a file of 3 MiB ends after 1, two chunks of zeros follow and the next
                    // entry starts where a reader expects it.
                    shrank = true;
                }
            }
            if (shrank) {
                std::memset(writer.buffer.get(), 0, want);
                n = ssize_t(want);
            }
            if (archive_write_data(writer.a, writer.buffer.get(), size_t(n)) < 0) {
                fError = std::string("The archive could not be written: ") + archive_error_string(writer.a);
                writer.failed = true;
                return false;
            }
            done += n;
            if (fCallbacks->addBytes && !fCallbacks->addBytes(n)) {
                fStopped = true;
                return false;
            }
        }
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN) {
        fError = std::string("The archive could not be written: ") + archive_error_string(writer.a);
        writer.failed = true;
        return false;
    }

    if (folder) {
        // The entries in name order, so that the archive does not depend on
        // the order the file system lists them in.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(folder.get()))
            if (!IsDotOrDotDot(e->d_name))
                names.emplace_back(e->d_name);
        // Byte order, the same in every locale: "B" comes before "a".
        std::sort(names.begin(), names.end());
        for (const std::string& child : names)
            if (!Write(writer, ::dirfd(folder.get()), child.c_str(), JoinPath(path, child), depth + 1))
                return false;
    }
    return true;
}

bool TarPacker::Pack(const Callbacks& callbacks)
{
    fCallbacks = &callbacks;
    fProblems.clear();
    fError.clear();
    fStopped = false;

    const std::string folderPath = ParentPath(fArchivePath);
    const std::string leaf = LeafName(fArchivePath);
    // Held open for the whole run: the temporary, the check for an existing entry and the final
    // rename all go through this descriptor, even if the path comes to mean another folder.
    UniqueFd folder(::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        fError = "The folder of the archive could not be opened (" + Errno(errno) + ").";
        return false;
    }
    struct stat existing;
    if (::fstatat(folder.Get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        fError = "An entry of that name exists already.";
        return false;
    }

    // Sizing pass: the totals the progress is measured against.
    fTotalBytes = 0;
    fFilesCounted = 0;
    for (const std::string& path : fPaths) {
        UniqueFd parent(::open(ParentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.Get() >= 0)
            Size(parent.Get(), LeafName(path).c_str(), path, 0);
    }

    std::string tempLeaf;
    // Made in the archive's own folder, since a rename cannot cross file systems.
    UniqueFd temp(CreateTempIn(folder.Get(), 0666, &tempLeaf));
    if (temp.Get() < 0) {
        fError = "The archive could not be created (" + Errno(errno) + ").";
        return false;
    }
    struct stat tempStat;
    if (::fstat(temp.Get(), &tempStat) == 0) {
        fTempDevice = uint64_t(tempStat.st_dev);
        fTempInode = uint64_t(tempStat.st_ino);
    }
    auto discard = [&] { ::unlinkat(folder.Get(), tempLeaf.c_str(), 0); };

    bool made = false;
    {
        Writer writer;
        writer.a = archive_write_new();
        const std::string threads = std::to_string(fThreads);
        int r = ARCHIVE_OK;
        if (fFormat == PackFormat::SevenZip) {
            r = archive_write_set_format_7zip(writer.a);
        } else {
            r = archive_write_set_format_pax_restricted(writer.a);
            writer.links = archive_entry_linkresolver_new();
            // The format has to be set first: the strategy is chosen from what archive_format
            // returns.
            archive_entry_linkresolver_set_strategy(writer.links, archive_format(writer.a));
            if (r == ARCHIVE_OK && fFormat == PackFormat::TarGz)
                r = archive_write_add_filter_gzip(writer.a);
            if (r == ARCHIVE_OK && fFormat == PackFormat::TarXz) {
                r = archive_write_add_filter_xz(writer.a);
                if (r == ARCHIVE_OK) // older libraries have no threads: one then
                    archive_write_set_filter_option(writer.a, "xz", "threads", threads.c_str());
            }
            if (r == ARCHIVE_OK && fFormat == PackFormat::TarZst) {
                r = archive_write_add_filter_zstd(writer.a);
                if (r == ARCHIVE_OK)
                    archive_write_set_filter_option(writer.a, "zstd", "threads", threads.c_str());
            }
        }
        if (r != ARCHIVE_OK || archive_write_open_fd(writer.a, temp.Get()) != ARCHIVE_OK) {
            fError = std::string("The archive could not be started: ") + archive_error_string(writer.a);
            discard();
            return false;
        }
        bool going = true;
        for (const std::string& path : fPaths) {
            UniqueFd parent(::open(ParentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.Get() < 0) {
                Report(path, "Its folder could not be opened (" + Errno(errno) + "); it was left out.");
                continue;
            }
            if (!(going = Write(writer, parent.Get(), LeafName(path).c_str(), path, 0)))
                break;
        }
        // Closing writes the end of the archive and what the compressor still holds, so a full
        // disk may show here first. If `going` is false, Write has already left the reason.
        if (going && archive_write_close(writer.a) == ARCHIVE_OK)
            made = true;
        else if (going)
            fError = std::string("The archive could not be completed: ") + archive_error_string(writer.a);
    }
    // Some file systems report a failed write as late as close, so the archive does not get its
    // name before this has succeeded.
    if (made && temp.Close() != 0) {
        fError = "The archive could not be completed (" + Errno(errno) + ").";
        made = false;
    }
    if (!made) {
        discard();
        return false;
    }
    // The archive takes its name, never in place of something that appeared
    // meanwhile.
    if (::renameat2(folder.Get(), tempLeaf.c_str(), folder.Get(), leaf.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS) { // a file system without it
            // linkat also refuses an existing name, so nothing is replaced; the file then has two
            // names and discard removes the temporary one.
            if (::linkat(folder.Get(), tempLeaf.c_str(), folder.Get(), leaf.c_str(), 0) == 0) {
                discard();
                return true;
            }
            err = errno;
        }
        fError = err == EEXIST ? std::string("An entry of that name appeared meanwhile; nothing was packed.")
                               : "The archive could not take its name (" + Errno(err) + ").";
        discard();
        return false;
    }
    return true;
}
