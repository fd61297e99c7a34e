// Split and join: the pieces are the file's bytes in order, the sum file is
// what sha256sum writes, a join checks it, and nothing cut or damaged is ever
// left under a final name.
#include "fileops/FileSplitter.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace testsupport;

namespace {
// Returns the command's standard output only. The exit status is dropped, so a command that fails
// shows up as missing text in the comparison.
std::string Shell(const std::string& command)
{
    std::string out;
    // pclose as the deleter closes the pipe and waits for the command on every way out.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

// 64 bits wide, because the size table below goes up to 4096 of these, which is 2^32 and too much
// for a 32-bit integer.
constexpr int64_t kMiB = 1 << 20;
} // namespace

TEST(SplitTest, PiecesJoinBackToTheFileAndItsSumIsSha256sums)
{
    const std::string src = MakeTempFolder("split-src");
    const std::string pieces = MakeTempFolder("split-pieces");
    const std::string joined = MakeTempFolder("split-joined");
    // Two and a half pieces and one byte: the last piece is shorter than the others and of odd
    // length, so a size rounded anywhere would show.
    MakeFile(src + "/disk.img", 2 * kMiB + kMiB / 2 + 1);

    const SplitResult split = SplitFile(src + "/disk.img", kMiB, pieces, {});
    ASSERT_EQ(split.status, SplitResult::Status::Done) << split.error;
    EXPECT_EQ(ListNames(pieces), (std::vector<std::string>{"disk.img.001", "disk.img.002", "disk.img.003",
                                                           "disk.img.sha256"}));
    EXPECT_EQ(ReadFile(pieces + "/disk.img.002").size(), size_t(kMiB));
    EXPECT_EQ(ReadFile(pieces + "/disk.img.003").size(), size_t(kMiB / 2 + 1));
    // The shell changes into the folder first so that sha256sum prints the bare file name. The sum
    // file has to match that line byte for byte, name and line end included.
    EXPECT_EQ(ReadFile(pieces + "/disk.img.sha256"), Shell("cd '" + src + "' && sha256sum disk.img"));

    // Only the first piece is named; the join finds the following ones and the sum file beside it.
    const SplitResult join = JoinPieces(pieces + "/disk.img.001", joined, {});
    ASSERT_EQ(join.status, SplitResult::Status::Done) << join.error;
    EXPECT_TRUE(join.checked);
    EXPECT_EQ(ReadFile(joined + "/disk.img"), ReadFile(src + "/disk.img"));
    EXPECT_EQ(ListNames(joined), std::vector<std::string>{"disk.img"});

    // Without the sum the pieces still join, unchecked.
    std::remove((pieces + "/disk.img.sha256").c_str());
    // A fresh folder, since "disk.img" is already taken in `joined` and a join onto a taken name
    // needs an answer first.
    const std::string unchecked = MakeTempFolder("split-unchecked");
    const SplitResult plain = JoinPieces(pieces + "/disk.img.001", unchecked, {});
    EXPECT_EQ(plain.status, SplitResult::Status::Done);
    EXPECT_FALSE(plain.checked);
    EXPECT_EQ(ReadFile(unchecked + "/disk.img"), ReadFile(src + "/disk.img"));
}

TEST(SplitTest, ADamagedPieceOrAStopLeavesNothing)
{
    const std::string src = MakeTempFolder("damage-src");
    const std::string pieces = MakeTempFolder("damage-pieces");
    MakeFile(src + "/f.bin", 3 * kMiB);
    ASSERT_EQ(SplitFile(src + "/f.bin", kMiB, pieces, {}).status, SplitResult::Status::Done);

    std::string second = ReadFile(pieces + "/f.bin.002");
    // One flipped bit leaves the length of the piece as it was, so only the sum can give the
    // damage away.
    second[1000] ^= 1;
    WriteFile(pieces + "/f.bin.002", second);
    const std::string out = MakeTempFolder("damage-out");
    const SplitResult damaged = JoinPieces(pieces + "/f.bin.001", out, {});
    EXPECT_EQ(damaged.status, SplitResult::Status::Failed);
    EXPECT_NE(damaged.error.find("does not match"), std::string::npos) << damaged.error;
    // The pieces are all readable and the mismatch shows only against the sum of the whole, yet
    // the joined file must not stay behind.
    EXPECT_TRUE(ListNames(out).empty());

    // Stopped in the second piece: the first one goes too.
    const std::string stoppedOut = MakeTempFolder("stopped-out");
    int64_t done = 0;
    SplitCallbacks stop;
    // Called with the bytes just handled, not a running total, hence the sum kept here. Returning
    // false stops the work: with pieces of 1 MiB and a limit of 1.5 MiB, that falls after the
    // first piece is complete.
    stop.add = [&](int64_t bytes) { return (done += bytes) < kMiB + kMiB / 2; };
    EXPECT_EQ(SplitFile(src + "/f.bin", kMiB, stoppedOut, stop).status, SplitResult::Status::Stopped);
    EXPECT_TRUE(ListNames(stoppedOut).empty());
    // The callback shares this count with the split above; without the reset the join would stop
    // at its first call.
    done = 0;
    // The second piece is still the damaged one. The result is Stopped and not Failed because the
    // work ends before the sum is compared.
    EXPECT_EQ(JoinPieces(pieces + "/f.bin.001", stoppedOut, stop).status, SplitResult::Status::Stopped);
    EXPECT_TRUE(ListNames(stoppedOut).empty());
}

TEST(SplitTest, TakenNamesAreAskedAboutAndStalePiecesGo)
{
    const std::string src = MakeTempFolder("taken-src");
    const std::string pieces = MakeTempFolder("taken-pieces");
    MakeFile(src + "/f.bin", 4 * kMiB);
    ASSERT_EQ(SplitFile(src + "/f.bin", kMiB, pieces, {}).status, SplitResult::Status::Done);

    // A second split in fewer pieces: the earlier fourth piece would join in.
    std::vector<std::string> asked;
    SplitCallbacks keep;
    keep.replace = [&](const std::vector<std::string>& names) {
        asked = names;
        return false;
    };
    // Pieces of 2 MiB need only .001 and .002, but the question names .003 and .004 as well, since
    // they would have to go. The answer no changes nothing: the four pieces and the sum remain.
    EXPECT_EQ(SplitFile(src + "/f.bin", 2 * kMiB, pieces, keep).status, SplitResult::Status::Kept);
    EXPECT_EQ(asked, (std::vector<std::string>{"f.bin.001", "f.bin.002", "f.bin.003", "f.bin.004", "f.bin.sha256"}));
    EXPECT_EQ(ListNames(pieces).size(), 5u);

    SplitCallbacks replace;
    replace.replace = [](const std::vector<std::string>&) { return true; };
    ASSERT_EQ(SplitFile(src + "/f.bin", 2 * kMiB, pieces, replace).status, SplitResult::Status::Done);
    // The stale pieces are removed along with the replaced ones. Left in place, .003 would follow
    // .002 in the next join.
    EXPECT_EQ(ListNames(pieces), (std::vector<std::string>{"f.bin.001", "f.bin.002", "f.bin.sha256"}));
    const std::string out = MakeTempFolder("taken-out");
    ASSERT_EQ(JoinPieces(pieces + "/f.bin.001", out, {}).status, SplitResult::Status::Done);
    EXPECT_EQ(ReadFile(out + "/f.bin"), ReadFile(src + "/f.bin"));

    // Joining over an existing file asks too; without an answer it stays.
    WriteFile(out + "/f.bin", "precious");
    // Empty callbacks hold no `replace`, which counts as a no.
    EXPECT_EQ(JoinPieces(pieces + "/f.bin.001", out, {}).status, SplitResult::Status::Kept);
    EXPECT_EQ(ReadFile(out + "/f.bin"), "precious");
}

TEST(SplitTest, BadRequestsAreRefusedWithAReason)
{
    const std::string src = MakeTempFolder("bad-src");
    MakeFile(src + "/f.bin", 5000);
    MakeFolder(src + "/folder");
    // This piece exists, so its refusal is about starting at the second number, unlike "h.001",
    // which is not there at all.
    MakeFile(src + "/g.002", 10);
    // The calls run while the table is being filled, all before the first check. 5000 bytes in
    // pieces of 5 would make 1000 pieces, one more than three digits can number.
    const struct {
        const char* what;
        SplitResult result;
    } cases[] = {
        {"piece of no bytes", SplitFile(src + "/f.bin", 0, src, {})},
        {"too many pieces", SplitFile(src + "/f.bin", 5, src, {})},
        {"a folder", SplitFile(src + "/folder", 10, src, {})},
        {"missing file", SplitFile(src + "/none", 10, src, {})},
        {"join from the second piece", JoinPieces(src + "/g.002", src, {})},
        {"join without a first piece", JoinPieces(src + "/h.001", src, {})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, SplitResult::Status::Failed) << c.what;
        EXPECT_FALSE(c.result.error.empty()) << c.what;
    }
    // All the requests wrote to the source folder itself, so this one listing shows that none of
    // them left a piece, a sum or a temporary.
    EXPECT_EQ(ListNames(src), (std::vector<std::string>{"f.bin", "folder", "g.002"}));
}

TEST(SplitTest, PieceSizesAreReadAsTyped)
{
    // Units count in steps of 1024, with or without the "i", and a bare number is bytes. 1.44 MB
    // is 1509949.12 bytes, cut to 1509949. "0.5" is less than one byte and is refused like "0".
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1000", 1000},          {"1.44 MB", int64_t(1.44 * 1024 * 1024)}, {"700M", 700 * kMiB},
        {" 4 GiB ", 4096 * kMiB}, {"64k", 64 << 10},                       {"12 bytes", 12},
        {"0", std::nullopt},     {"", std::nullopt},                        {"MB", std::nullopt},
        {"5 parsecs", std::nullopt}, {"1 2", std::nullopt},                 {"-3", std::nullopt},
        {"0.5", std::nullopt},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(ParsePieceSize(text), bytes) << text;
}
