// Fuzz target of the archive readers: an archive from memory is listed, its
// folders turned into rows, every name checked, and every root row unpacked
// into a scratch folder (at most 1 MiB per input, through the callback); the
// same input also goes through the tar/7z reader (from a scratch file). After
// each unpacking nothing may lie beside the destination, and every link left
// in it must resolve inside it (LinkOracle.h).
// Built as a libFuzzer target with -DPANTREL_FUZZ=ON (clang), and as a plain
// program that replays a corpus (ZipFuzzReplay.cpp) in the test suite.
#include "archive/TarReader.h"
#include "archive/ZipListing.h"
#include "archive/ZipNames.h"
#include "archive/unzipper.h"
#include "LinkOracle.h"

#include <ioapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Runs one byte buffer through both archive readers and aborts when a result breaks a rule.
// LLVMFuzzerTestOneInput first hands the bytes to FuzzTar, which needs them as a file, then lends
// them to clsUnZipper through callbacks that read straight from memory. On both ways the members
// become root rows, the rows are queued for unpacking, Budget limits the work, and CheckScratch
// looks for strays. The two passes share the folder from Scratch(), so each empties "out" before
// it unpacks and removes it afterwards.
constexpr size_t kMaxMembers = 20000;
constexpr long long kMaxBytesPerInput = 1 << 20;

struct Memory {
    const uint8_t* data;
    size_t size;
};
struct Stream {
    // Stays between 0 and memory->size; Seek may leave it exactly at the end, where Read returns
    // 0.
    const Memory* memory;
    uint64_t pos = 0;
};

voidpf Open(voidpf opaque, const void*, int mode)
{
    if (mode & ZLIB_FILEFUNC_MODE_WRITE)
        return nullptr;
    // Each open gets a Stream of its own, so two handles do not move each other's position; Close
    // deletes it.
    return new Stream{static_cast<const Memory*>(opaque)};
}
uLong Read(voidpf, voidpf s, void* buf, uLong size)
{
    auto* stream = static_cast<Stream*>(s);
    if (stream->pos >= stream->memory->size)
        return 0;
    // The minimum is taken in 64 bits before the cast. With 100 bytes in memory, pos 90 and 64
    // asked for, n is 10.
    uLong n = uLong(std::min<uint64_t>(size, stream->memory->size - stream->pos));
    std::memcpy(buf, stream->memory->data + stream->pos, n);
    stream->pos += n;
    return n;
}
uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T Tell(voidpf, voidpf s) { return static_cast<Stream*>(s)->pos; }
long Seek(voidpf, voidpf s, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<Stream*>(s);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? stream->pos
                                                       : stream->memory->size;
    uint64_t target = base + offset;
    // A target past the end is refused and pos stays as it was, which keeps the subtraction in
    // Read from wrapping. A target equal to the size is accepted.
    if (target > stream->memory->size)
        return -1;
    stream->pos = target;
    return 0;
}
int Close(voidpf, voidpf s)
{
    delete static_cast<Stream*>(s);
    return 0;
}
int Error(voidpf, voidpf) { return 0; }

// Counts each call as 8192 bytes, whatever was really written. From 1048576, the 127th call leaves
// 8192 and returns 1; the 128th leaves 0 and returns 0 to stop the unpacking.
int Budget(int, int, char*, void* data)
{
    auto* left = static_cast<long long*>(data);
    *left -= 8192;
    return *left > 0 ? 1 : 0;
}

// A scratch folder of this process, removed when it exits.
const std::string& Scratch()
{
    struct Folder {
        Folder()
        {
            const char* tmp = std::getenv("TMPDIR");
            path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pantrel-zipfuzz.XXXXXX";
            // mkdtemp replaces the X characters in place, so path holds the real folder name from
            // here on.
            if (!mkdtemp(path.data()))
                std::abort();
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::string path;
    };
    // Built at the first call and kept for the later inputs. The destructor runs at a normal exit;
    // std::abort skips it, so the folder stays after a finding.
    static const Folder folder;
    return folder.path;
}
// Nothing may land in the scratch folder beside the destination (and the input).
void CheckScratch()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch(), ec))
        if (entry.path().filename() != "out" && entry.path().filename() != "in")
            std::abort();
}

// Every link in the destination resolves inside it.
void CheckLinks(const std::string& destination)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(destination, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const std::string link = std::filesystem::relative(it->path(), destination, ec).string();
        if (!ec && archivetest::LinkResolvesOutside(destination, link))
            std::abort();
    }
}

void FuzzTar(const uint8_t* data, size_t size)
{
    const std::string input = Scratch() + "/in";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return;
    }
    std::vector<TarMember> members;
    clsTarReader lister(input);
    lister.ReadMembers(&members);
    if (members.empty() || members.size() >= kMaxMembers)
        return;
    const std::vector<ZipRow> rootRows = ZipRowsOf(clsTarReader::AsListing(members), "");
    const std::string destination = Scratch() + "/out";
    std::error_code ec;
    std::filesystem::remove_all(destination, ec);
    std::filesystem::create_directory(destination, ec);
    clsTarReader reader(input);
    long long budget = kMaxBytesPerInput;
    reader.SetCallback(&Budget, &budget);
    for (const ZipRow& row : rootRows)
        reader.AddFileToUnpack(row.name, row.folder);
    reader.Unpack(destination);
    CheckScratch();
    CheckLinks(destination);
    std::filesystem::remove_all(destination, ec);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzTar(data, size);
    Memory memory{data, size};
    zlib_filefunc64_def io{};
    io.zopen64_file = Open;
    io.zread_file = Read;
    io.zwrite_file = Write;
    io.ztell64_file = Tell;
    io.zseek64_file = Seek;
    io.zclose_file = Close;
    io.zerror_file = Error;
    io.opaque = &memory;

    std::vector<ZipMember> members;
    std::vector<ZipRow> rootRows;
    {
        clsUnZipper lister("fuzz.zip", &io);
        if (!lister.IsOpen())
            return 0;
        ZipMember member;
        for (bool more = lister.GetFirstFile(&member); more && members.size() < kMaxMembers;
             more = lister.GetNextFile(&member))
            members.push_back(member);
        rootRows = ZipRowsOf(members, "");
        for (const ZipRow& row : rootRows) {
            if (!row.folder)
                continue;
            const std::string directory = row.name + "/";
            for (const ZipRow& inner : ZipRowsOf(members, directory))
                (void)ZipParentDirectory(directory + inner.name + "/");
        }
        for (const ZipMember& m : members) {
            std::vector<std::string> parts;
            if (SplitMemberName(m.name, &parts))
                for (const std::string& part : parts)
                    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
                        std::abort(); // a component the check must never let through
        }
    }
    if (members.size() >= kMaxMembers)
        return 0;

    const std::string destination = Scratch() + "/out";
    std::error_code ec;
    std::filesystem::remove_all(destination, ec);
    std::filesystem::create_directory(destination, ec);
    {
        clsUnZipper unzipper("fuzz.zip", &io);
        long long budget = kMaxBytesPerInput;
        unzipper.SetCallback(&Budget, &budget);
        for (const ZipRow& row : rootRows)
            unzipper.AddFileToUnzip(row.name.c_str(), row.folder);
        unzipper.ProcessFile((destination + "/").c_str());
    }
    CheckScratch();
    CheckLinks(destination);
    std::filesystem::remove_all(destination, ec);
    return 0;
}
