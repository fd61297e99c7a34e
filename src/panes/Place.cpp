/*
 * Turns a Place into a line of text and back, names it for menus and opens it in a list. Text and
 * FromText must agree on the prefixes and on the order of the fields, or saved places no longer
 * read back. OpenPlace handles folders and archives itself and passes server places to the
 * function stored by SetServerPlaceOpener, which therefore has to run before a server place can
 * open.
 */
#include "panes/Place.h"

#include "panes/ArchiveSource.h"
#include "panes/DirView.h"
#include "platform/Entry.h"
#include "platform/PercentEncoding.h"
#include "platform/PlainName.h"

#include <memory>

namespace {
std::function<void(DirView*, const Place&)>& ServerOpener()
{
    // Being local to the function, the opener is constructed on first use, whatever the order in
    // which other statics are set up. It is empty until one is set, and a later one replaces it.
    static std::function<void(DirView*, const Place&)> opener;
    return opener;
}

// A field of a saved place: percent-encoded, so "#" and line breaks never
// appear in it.
std::string Field(const std::string& value) { return PercentEncoded(value); }

bool TwoFields(const std::string& text, std::string* first, std::string* second)
{
    const size_t hash = text.find('#');
    // Exactly one "#" may stand in the text, since Field encodes those inside a value:
    // "/a.zip#docs" splits into "/a.zip" and "docs", while "a#b#c" is refused.
    if (hash == std::string::npos || text.find('#', hash + 1) != std::string::npos)
        return false;
    return StrictlyPercentDecoded(text.substr(0, hash), first) && StrictlyPercentDecoded(text.substr(hash + 1), second);
}
} // namespace

std::string Place::Text() const
{
    switch (kind) {
    case Kind::Folder: return "folder:" + Field(path);
    case Kind::Archive: return "archive:" + Field(path) + "#" + Field(inside);
    case Kind::Server: return "server:" + Field(session) + "#" + Field(path);
    }
    return {};
}

std::optional<Place> Place::FromText(const std::string& text)
{
    Place place;
    auto rest = [&](const char* prefix) -> std::optional<std::string> {
        const std::string p(prefix);
        // compare stops at the end of a text shorter than the prefix, so short or empty input
        // simply fails to match.
        if (text.compare(0, p.size(), p) != 0)
            return std::nullopt;
        return text.substr(p.size());
    };
    if (auto folder = rest("folder:")) {
        if (!StrictlyPercentDecoded(*folder, &place.path))
            return std::nullopt;
        place.kind = Kind::Folder;
    } else if (auto archive = rest("archive:")) {
        if (!TwoFields(*archive, &place.path, &place.inside))
            return std::nullopt;
        place.kind = Kind::Archive;
    } else if (auto server = rest("server:")) {
        // The session names a file, so it must also pass as a plain name. Its directory on the
        // server need not be absolute, unlike the local paths tested below.
        if (!TwoFields(*server, &place.session, &place.path) || !IsPlainName(place.session))
            return std::nullopt;
        place.kind = Kind::Server;
    } else {
        return std::nullopt;
    }
    // Local places are absolute; nothing else is trusted from a file.
    if (place.kind != Kind::Server && (place.path.empty() || place.path[0] != '/'))
        return std::nullopt;
    // A NUL byte would cut the path short where OpenPlace hands it on as a C string.
    if (place.path.find('\0') != std::string::npos || place.inside.find('\0') != std::string::npos)
        return std::nullopt;
    return place;
}

QString Place::Label() const
{
    switch (kind) {
    case Kind::Folder: return DisplayName(path);
    case Kind::Archive: return DisplayName(inside.empty() ? path : path + "/" + inside);
    case Kind::Server: return DisplayName(session) + ": " + DisplayName(path.empty() ? "/" : path);
    }
    return {};
}

bool OpenPlace(DirView* list, const Place& place)
{
    if (!list)
        return false;
    switch (place.kind) {
    case Place::Kind::Folder:
        list->SetPath(place.path.c_str());
        return true;
    case Place::Kind::Archive:
        // True here means the request was dealt with, not that the place is now shown; false is
        // kept for a place that cannot be opened. The question comes before Show, which replaces
        // the source being asked.
        if (!list->Source().MayLeave())
            return true; // the user keeps what the list shows
        list->Show(std::make_unique<ArchiveSource>(place.path, ParentPath(place.path), place.inside));
        return true;
    case Place::Kind::Server:
        // The opener is tested first, so that the list is not asked to give up its contents for a
        // place that cannot open.
        if (!ServerOpener())
            return false;
        if (!list->Source().MayLeave())
            return true;
        ServerOpener()(list, place);
        return true;
    }
    return false;
}

void SetServerPlaceOpener(std::function<void(DirView* list, const Place& place)> opener)
{
    ServerOpener() = std::move(opener);
}
