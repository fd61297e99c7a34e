/*
 * Turns an archive's flat list of member names into what one folder level of it shows, and reads
 * that list through clsUnZipper. ReadZipMembers fills a vector of members, ZipRowsOf picks the
 * rows of one directory out of it, and ZipParentDirectory gives the directory to go up to. The
 * functions share no state, so a caller can read an archive once and derive the rows of many
 * directories from the same vector.
 */
#include "archive/ZipListing.h"

#include "platform/PlainName.h"

#include <cstdio>
#include <unordered_set>

std::string ZipSizeText(uint64_t size) { return std::to_string(size); }

std::string ZipDateText(const struct tm& date)
{
    char text[96];
    // The month counts from 0 and gets 1 added; the year is printed as it stands, because
    // clsUnZipper stores the full year there.
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", date.tm_mon + 1, date.tm_mday, date.tm_year, date.tm_hour,
                  date.tm_min, date.tm_sec);
    return text;
}

std::vector<ZipRow> ZipRowsOf(const std::vector<ZipMember>& members, std::string_view directory)
{
    std::vector<ZipRow> folders, files;
    // Both sets hold views into the members' own names. Folders and files are tracked apart, so a
    // name used as both gives one row of each.
    std::unordered_set<std::string_view> folderNames, fileNames;
    for (const ZipMember& member : members) {
        std::string_view name = member.name;
        if (!directory.empty()) {
            if (name.size() <= directory.size() || name.substr(0, directory.size()) != directory)
                continue;
        }
        // With directory "docs/", the member "docs/img/a.png" leaves "img/a.png" and gives the
        // folder row img. The member "docs/" itself was skipped above, being no longer than the
        // directory.
        std::string_view rest = name.substr(directory.size());
        const size_t slash = rest.find('/');
        const bool folder = slash != std::string_view::npos;
        std::string_view component = rest.substr(0, slash);
        if (!IsPlainName(component))
            continue;
        auto& seen = folder ? folderNames : fileNames;
        if (!seen.insert(component).second)
            continue;
        ZipRow row;
        row.name = std::string(component);
        row.folder = folder;
        row.sizeText = member.sizeKnown ? ZipSizeText(member.size) : kUnknownZipSize;
        row.dateText = ZipDateText(member.date);
        (folder ? folders : files).push_back(std::move(row));
    }
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

std::string ZipParentDirectory(std::string_view directory)
{
    if (!directory.empty() && directory.back() == '/')
        directory.remove_suffix(1);
    const size_t slash = directory.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(directory.substr(0, slash + 1));
}

bool ReadZipMembers(const char* archivePath, std::vector<ZipMember>* members, std::string* error)
{
    clsUnZipper archive(archivePath);
    if (!archive.IsOpen()) {
        if (error)
            *error = archive.OpenError();
        return false;
    }
    ZipMember member;
    for (bool more = archive.GetFirstFile(&member); more; more = archive.GetNextFile(&member))
        members->push_back(member);
    // The loop ends the same way at the end of the list and at damage; only this tells them apart.
    if (archive.ListFailed()) {
        if (error)
            *error = "The archive's directory is damaged; only the members before the damage are shown.";
        return false;
    }
    return true;
}
