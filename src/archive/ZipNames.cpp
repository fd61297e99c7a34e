/*
 * Checks and shapes names on both sides of an archive. SplitMemberName turns a stored name into
 * components that can be created one by one, or refuses it; EntryNameFor and NeedsUtf8Flag serve
 * names about to be stored. No state is kept between calls.
 */
#include "archive/ZipNames.h"

#include "platform/Attributes.h"

bool SplitMemberName(std::string_view name, std::vector<std::string>* components, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Components gather in a local vector and reach the caller only at the end, so a refused name
    // leaves *components untouched.
    std::vector<std::string> parts;
    if (name.find('\0') != std::string_view::npos)
        return refuse("its name holds a NUL byte");
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return refuse("its name is an absolute path");
    size_t start = 0;
    // The comparison is <= so that the empty part after a trailing slash also gets its turn: "a/"
    // gives "a" and "", and the empty one is dropped.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        // ".." written with backslashes, as archives made on other systems do.
        size_t pieceStart = 0;
        while (pieceStart <= part.size()) {
            size_t pieceEnd = part.find('\\', pieceStart);
            if (pieceEnd == std::string_view::npos)
                pieceEnd = part.size();
            // Parts are cut at backslashes only for this test: "a\..\b" is refused, while "a\b"
            // passes and stays one component.
            if (part.substr(pieceStart, pieceEnd - pieceStart) == "..")
                return refuse("its name leads out of the destination folder");
            pieceStart = pieceEnd + 1;
        }
        if (part.size() > kMaxMemberComponent)
            return refuse("a component of its name is longer than a file name can be");
        if (!part.empty() && part != ".") {
            if (parts.size() == kMaxMemberDepth)
                return refuse("its name is nested too deep");
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    if (parts.empty())
        return refuse("its name is empty");
    if (components)
        *components = std::move(parts);
    return true;
}

std::string EntryNameFor(std::string_view path, std::string_view root)
{
    if (!root.empty() && path.substr(0, root.size()) == root)
        return std::string(path.substr(root.size()));
    size_t first = path.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(path.substr(first));
}

bool NeedsUtf8Flag(std::string_view name)
{
    bool nonAscii = false;
    // The bytes are taken as unsigned because a signed char could never reach 0x80.
    for (unsigned char c : name)
        nonAscii |= c >= 0x80;
    return nonAscii && IsValidUtf8(std::string(name));
}
