/*
 * Finds add-ons by name in an ordered list of folders and runs them in one of two ways: called
 * inside the program through an exported C function, or started as a separate program. RunAddOn
 * ties the steps together: it resolves the name to a path, tries to load an entry point, falls
 * back to the executable check, and only then looks at the paths to act on. The overloads without
 * a folder list pass on the standard folders, so both forms share the same code. No state is kept
 * between calls except the images that dlopen leaves loaded.
 */
#include "app/AddOns.h"

#include "app/AddOnApi.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"
#include "platform/PlainName.h"
#include "settings/Common.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {
// True when the file is an ELF shared object (e_type ET_DYN), the only kind
// dlopen can load. Position-independent programs are ET_DYN too; dlopen refuses
// them, and they are then run as programs.
bool IsSharedObject(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, as any kind of entry
    // can lie in the folder. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid())
        return false;
    // The two bytes after the ELF identification hold e_type, at the same place in 32-bit and
    // 64-bit files, so 18 bytes are enough to tell the kind.
    unsigned char header[EI_NIDENT + 2] = {};
    const ssize_t n = read(fd.Get(), header, sizeof header);
    if (n != ssize_t(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    // The file's own byte order decides how the two bytes combine: 03 00 in a little-endian file
    // and 00 03 in a big-endian one both give 3, which is ET_DYN.
    const unsigned type = header[EI_DATA] == ELFDATA2MSB ? (header[EI_NIDENT] << 8) | header[EI_NIDENT + 1]
                                                         : header[EI_NIDENT] | (header[EI_NIDENT + 1] << 8);
    return type == ET_DYN;
}

// The entry point of a loadable add-on, or null. The image is never unloaded:
// code of the add-on may still run (threads it started) after it returned.
pantrel_process_refs LoadEntryPoint(const std::string& path)
{
    if (!IsSharedObject(path))
        return nullptr;
    // RTLD_NOW makes a missing function fail here, where the add-on can still be refused, and not
    // in the middle of its call. RTLD_LOCAL keeps its symbols from resolving references in objects
    // loaded later.
    void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!image)
        return nullptr;
    void* symbol = dlsym(image, PANTREL_ADDON_ENTRY_POINT);
    if (!symbol)
        return nullptr;
    return reinterpret_cast<pantrel_process_refs>(symbol);
}

bool IsExecutableFile(const std::string& path)
{
    // The regular-file test is needed because a folder usually passes X_OK as well, where it means
    // permission to search.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
} // namespace

std::vector<std::string> AddOnFolders()
{
    std::vector<std::string> folders{SystemAddOnsFolder()};
    const std::string user = UserAddOnsFolder();
    // Compared in normalized form, so that two spellings of one folder do not list its add-ons
    // twice.
    if (NormalizePath(user) != NormalizePath(folders.front()))
        folders.push_back(user);
    return folders;
}

std::vector<AddOnEntry> ListAddOns()
{
    return ListAddOns(AddOnFolders());
}

std::vector<AddOnEntry> ListAddOns(const std::vector<std::string>& folders)
{
    std::vector<AddOnEntry> entries;
    for (const std::string& folder : folders) {
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            entries.push_back({e->d_name, JoinPath(folder, e->d_name)});
        }
        closedir(dir);
    }
    return entries;
}

bool FindAddOnPath(const std::string& name, std::string* path)
{
    return FindAddOnPath(AddOnFolders(), name, path);
}

bool FindAddOnPath(const std::vector<std::string>& folders, const std::string& name, std::string* path)
{
    // A name is one entry of the folder, never a path leading elsewhere.
    if (!IsPlainName(name))
        return false;
    for (const std::string& folder : folders) {
        const std::string candidate = JoinPath(folder, name);
        struct stat st;
        // stat follows links, so a dangling link counts as absent here and the search goes on to
        // the next folder, although ListAddOns does list it.
        if (stat(candidate.c_str(), &st) == 0) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

AddOnResult RunAddOn(const std::string& name, const std::string& folder, const std::vector<std::string>& paths)
{
    return RunAddOn(AddOnFolders(), name, folder, paths);
}

AddOnResult RunAddOn(const std::vector<std::string>& folders, const std::string& name, const std::string& folder,
    const std::vector<std::string>& paths)
{
    std::string path;
    if (!FindAddOnPath(folders, name, &path))
        return AddOnResult::NotFound;
    // Loading comes before the check for an empty selection, so an unusable add-on is reported as
    // NotUsable even with nothing selected. It also means that a library's initializers run before
    // the user is asked to select something.
    pantrel_process_refs entry = LoadEntryPoint(path);
    if (!entry && !IsExecutableFile(path))
        return AddOnResult::NotUsable;
    if (paths.empty()) {
        MsgBox("Please select an item first", AlertType::Warning);
        return AddOnResult::NothingSelected;
    }

    if (entry) {
        // The array borrows the strings of `paths`, which outlive the call. Three paths make four
        // pointers with the closing null, while the count passed is 3.
        std::vector<const char*> argv;
        argv.reserve(paths.size() + 1);
        for (const std::string& p : paths)
            argv.push_back(p.c_str());
        argv.push_back(nullptr);
        entry(folder.c_str(), argv.data(), int32_t(paths.size()), nullptr);
        return AddOnResult::Called;
    }

    LaunchRequest request;
    request.program = path;
    request.arguments = paths;
    request.workingFolder = folder;
    return Launch(request) == B_OK ? AddOnResult::Started : AddOnResult::StartFailed;
}
