// clsFTP against a real server: pyftpdlib on 127.0.0.1, started by the test.
#include "FtpPeers.h"
#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using ftptest::PyFtpServer;
using ftptest::Recorder;

namespace {
// Every test gets its own folder tree, its own server process and one recorder. Client() can be
// called several times in a test, and the recorder is handed to each client in turn, so lines and
// progress pile up across connections unless the test clears them.
class FtpReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running test's name goes into the path, for example ftp-CommandsSent, so that the
        // files of one test cannot turn up in the folder counts of another.
        base = TempHome() + "/ftp-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = base + "/server";
        local = base + "/local";
        MakeFolder(base);
        MakeFolder(root);
        MakeFolder(local);
        server = std::make_unique<PyFtpServer>(root);
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // use the server's port without checking it again.
        ASSERT_NE(server->Port(), 0) << server->Error();
    }
    void TearDown() override
    {
        // The client goes first, while its server and the recorder it was given still exist. The
        // recorder is declared after the client and would otherwise be destroyed before it, so
        // this reset has to stay.
        client.reset();
        server.reset();
    }
    // Builds a new client for the running server and drops the previous one, so a reference from
    // an earlier call is dead after the next. The new object is complete before the old one is
    // destroyed. The recorder is passed by address and must outlive the client.
    clsFTP& Client(uint32_t timeoutMs = 20000)
    {
        client = std::make_unique<clsFTP>("127.0.0.1", server->Port(), nullptr, 0, timeoutMs, &Recorder::Callback,
                                          &rec);
        return *client;
    }
    // Reduces a raw listing to its names in sorted order, so that expectations do not depend on
    // the order in which the server lists a folder.
    std::vector<std::string> Names(const std::string& listing)
    {
        std::vector<std::string> out;
        for (const FtpListEntry& e : ParseFtpListing(listing))
            out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The server serves root, and local stands for the user's side. Tests look into both on disk
    // instead of relying on the client's word.
    std::string base, root, local;
    std::unique_ptr<PyFtpServer> server;
    std::unique_ptr<clsFTP> client;
    Recorder rec;
};
} // namespace

TEST_F(FtpReal, LoginRefusedAndAccepted)
{
    clsFTP& c = Client();
    // The reply code is part of the expectation here: 530 has to come from the server's answer to
    // the password.
    EXPECT_EQ(c.Connect("user", "wrong"), (FtpResult{FtpStatus::Refused, 530}));
    EXPECT_FALSE(c.IsConnected());
    // The same object logs in after a refusal, so a failed Connect must leave it fit for another
    // try.
    EXPECT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
    EXPECT_TRUE(c.IsConnected());
    // The recorded lines have to show the masked form, and neither the refused nor the accepted
    // password may occur in them.
    EXPECT_TRUE(rec.Saw("PASS ******\r\n"));
    EXPECT_FALSE(rec.Saw("wrong"));
    EXPECT_FALSE(rec.Saw("secret"));
    EXPECT_EQ(c.Disconnect(), FtpStatus::Ok);
    EXPECT_FALSE(c.IsConnected());
}

// Folders, names with blanks, uploads and downloads of the sizes that matter
// (empty, an exact multiple of 8192, 10 MiB), in active and in passive mode.
TEST_F(FtpReal, SessionRoundTrip)
{
    // The sizes are 0, 24576 and 10485760 bytes. The largest file has to stay last, because the
    // progress check below compares with the last element.
    const std::vector<std::pair<std::string, int64_t>> files = {
        {"empty file", 0}, {"three chunks.bin", 3 * 8192}, {"big.bin", 10 * 1024 * 1024}};
    for (const auto& f : files)
        MakeFile(local + "/" + f.first, f.second);
    // Both modes run against the same server root, so each pass works in a folder of its own. The
    // first pass leaves its folder behind with two files in it.
    for (bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        clsFTP& c = Client();
        ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
        const std::string dir = passive ? "passive dir" : "active dir";
        ASSERT_EQ(c.MakeDir(dir), FtpStatus::Ok);
        ASSERT_EQ(c.ChangeDir(dir), FtpStatus::Ok);
        std::string pwd;
        ASSERT_EQ(c.PrintDir(pwd), FtpStatus::Ok);
        EXPECT_EQ(pwd, "/" + dir);
        // Forgets the progress of the previous pass, so that what follows can only stem from this
        // pass's uploads.
        rec.progressBytes.clear();
        for (const auto& f : files)
            ASSERT_EQ(c.Upload(local + "/" + f.first, f.first, true, passive), FtpStatus::Ok) << f.first;
        ASSERT_FALSE(rec.progressBytes.empty());
        // The last progress report must give the whole size of the last upload, 10485760 bytes,
        // and not stop at the chunk before it.
        EXPECT_EQ(rec.progressBytes.back(), files.back().second);
        ASSERT_EQ(c.MakeDir("sub folder"), FtpStatus::Ok);
        std::string listing;
        ASSERT_EQ(c.List(nullptr, listing, passive), FtpStatus::Ok);
        // The expected names are in byte order because Names() sorts them. The exact list also
        // shows that blanks in names survive upload and listing.
        EXPECT_EQ(Names(listing), (std::vector<std::string>{"big.bin", "empty file", "sub folder", "three chunks.bin"}));
        for (const FtpListEntry& e : ParseFtpListing(listing)) {
            EXPECT_EQ(e.isDir, e.name == "sub folder") << e.name;
            // The folder matches none of the uploaded names, so its size, which is up to the
            // server, is not compared.
            for (const auto& f : files) {
                if (f.first == e.name) {
                    EXPECT_EQ(e.size, f.second) << e.name;
                }
            }
        }
        const std::string back = base + (passive ? "/back-p" : "/back-a");
        MakeFolder(back);
        // The 26 bytes already there must be replaced by the download. The comparison with the
        // source below would show old content that was kept.
        WriteFile(back + "/big.bin", "an older file of that name");
        for (const auto& f : files) {
            ASSERT_EQ(c.Download(f.first, back, f.first, true, passive), FtpStatus::Ok) << f.first;
            EXPECT_EQ(ReadFile(back + "/" + f.first), ReadFile(local + "/" + f.first)) << f.first;
        }
        // The exact list also fails if a download leaves a helper file beside its target.
        EXPECT_EQ(ListNames(back), (std::vector<std::string>{"big.bin", "empty file", "three chunks.bin"}));

        EXPECT_EQ(c.RenameFile("empty file", "renamed file"), FtpStatus::Ok);
        // Looks at the server's disk, since a good reply alone would not prove the rename.
        EXPECT_TRUE(Exists(root + "/" + dir + "/renamed file"));
        EXPECT_EQ(c.DeleteFile("renamed file"), FtpStatus::Ok);
        EXPECT_FALSE(Exists(root + "/" + dir + "/renamed file"));
        EXPECT_EQ(c.RemoveDir("sub folder"), FtpStatus::Ok);
        EXPECT_EQ(c.ChangeDir(".."), FtpStatus::Ok);
        ASSERT_EQ(c.PrintDir(pwd), FtpStatus::Ok);
        EXPECT_EQ(pwd, "/");
        // The folder still holds "big.bin" and "three chunks.bin"; only the renamed file and the
        // subfolder were removed.
        EXPECT_EQ(c.RemoveDir(dir), (FtpResult{FtpStatus::Refused, 550}));   // not empty
        EXPECT_EQ(c.Disconnect(), FtpStatus::Ok);
    }
}

// The commands sent: TYPE only when the type in force changes, CDUP for "..",
// nothing for an empty folder, no RNTO after a refused RNFR; EPSV, which the
// server lists among its features, instead of PASV.
TEST_F(FtpReal, CommandsSent)
{
    MakeFile(root + "/a", 10);
    clsFTP& c = Client();
    ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
    std::string data, listing;
    EXPECT_EQ(c.DownloadBuffer(data, "a", true, true), FtpStatus::Ok);
    EXPECT_EQ(data, ReadFile(root + "/a"));
    // The binary type is still in force, so this second download may send just EPSV and RETR. A
    // data connection serves one transfer, hence the new EPSV.
    EXPECT_EQ(c.DownloadBuffer(data, "a", true, true), FtpStatus::Ok);
    EXPECT_EQ(c.List(nullptr, listing, true), FtpStatus::Ok);
    EXPECT_EQ(c.DownloadBuffer(data, "a", true, true), FtpStatus::Ok);
    EXPECT_EQ(c.ChangeDir(""), FtpStatus::Ok);
    EXPECT_EQ(c.ChangeDir(".."), FtpStatus::Ok);
    EXPECT_EQ(c.RenameFile("missing", "other"), (FtpResult{FtpStatus::Refused, 550}));
    EXPECT_EQ(c.Disconnect(), FtpStatus::Ok);
    // The whole sequence is compared, so an extra, missing or reordered command fails. The empty
    // ChangeDir has no trace between the last RETR and CDUP, and QUIT follows directly on the
    // refused RNFR.
    EXPECT_EQ(rec.Commands(),
              (std::vector<std::string>{"USER user", "PASS ******", "FEAT", "TYPE I", "EPSV", "RETR a", "EPSV",
                                        "RETR a", "TYPE A", "EPSV", "LIST", "TYPE I", "EPSV", "RETR a", "CDUP",
                                        "RNFR missing", "QUIT"}));
}

// Failures leave the local side and the server as they were, and name the file.
TEST_F(FtpReal, FailuresChangeNothing)
{
    // The target exists beforehand, so the test can tell whether a refused download truncates or
    // replaces it.
    WriteFile(local + "/keep", "old content");
    clsFTP& c = Client();
    ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
    EXPECT_EQ(c.Download("missing", local, "keep", true, false), (FtpResult{FtpStatus::Refused, 550}));
    EXPECT_EQ(ReadFile(local + "/keep"), "old content");
    // No partly written file may remain beside the old one.
    EXPECT_EQ(ListNames(local), (std::vector<std::string>{"keep"}));
    // Some recorded line must carry the full local path, which tells the user which file failed.
    EXPECT_TRUE(rec.Saw(local + "/keep"));

    // The local file is missing, so the upload must fail before STOR; the command count at the end
    // checks that too.
    EXPECT_EQ(c.Upload(local + "/no such file", "x", true, false), FtpStatus::LocalFile);
    EXPECT_FALSE(Exists(root + "/x"));

    // Names that are not plain never become local paths.
    MakeFile(root + "/b", 3);
    // Joined to the local folder, "../escaped" would land in the base folder, one level up. The
    // check after the loop looks for it there.
    for (const char* name : {"../escaped", "a/b", ".", "..", ""})
        EXPECT_EQ(c.Download("b", local, name, true, false), FtpStatus::BadArgument) << name;
    EXPECT_FALSE(Exists(base + "/escaped"));

    // A local folder where no file can be made: nothing is asked of the server.
    EXPECT_EQ(c.Download("b", local + "/keep", "b", true, false), FtpStatus::LocalFile);
    EXPECT_EQ(c.Disconnect(), FtpStatus::Ok);
    // Taken after the session, so it covers all attempts above. The search is for "RETR b"
    // exactly, because "RETR missing" was rightly sent; for STOR the start of the line is enough,
    // whatever the name.
    std::vector<std::string> cmds = rec.Commands();
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& s) { return s.rfind("STOR", 0) == 0; }), 0);
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& s) { return s == "RETR b"; }), 0);
}

// A server offering MLST is listed with MLSD: exact sizes and times, folders
// and names as they are (a name with blanks and ";").
TEST_F(FtpReal, FolderListedWithMlsd)
{
    // The name holds "; ", the very characters that end a fact and the fact list in an MLSD line.
    // The size, 5000003, would not survive rounding.
    MakeFile(root + "/big; odd name", 5 * 1000 * 1000 + 3);
    MakeFolder(root + "/sub");
    // The second element is the modification time, the one the listing reports; the first is the
    // access time.
    const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/big; odd name").c_str(), when, 0), 0);
    clsFTP& c = Client();
    ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
    // Servers announce MLSD through the MLST feature; there is no separate feature name for it.
    EXPECT_TRUE(c.HasFeature("MLST"));
    std::vector<FtpListEntry> entries;
    ASSERT_EQ(c.ListFolder("", entries, true), FtpStatus::Ok);
    std::sort(entries.begin(), entries.end(), [](const FtpListEntry& a, const FtpListEntry& b) { return a.name < b.name; });
    // Exactly two entries: the folder itself and its parent, which MLSD may also list, must not
    // come through.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "big; odd name");
    EXPECT_EQ(entries[0].size, 5 * 1000 * 1000 + 3);
    EXPECT_EQ(entries[0].mtime, 1700000000);
    EXPECT_FALSE(entries[0].isDir);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_TRUE(entries[1].isDir);
    const std::vector<std::string> sent = rec.Commands();
    // An empty folder name has to give the bare command without an argument, and LIST must not be
    // tried as well.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "MLSD"), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "LIST"), sent.end());
    c.Disconnect();
}

// Over IPv6 (a server on ::1) the data connections are named with EPSV and
// EPRT, the only commands that can: both ways list and download.
TEST(FtpIPv6, PassiveAndActive)
{
    // Binding to ::1 with port 0 shows whether the machine has the IPv6 loopback address. Without
    // it the test is skipped, as the server could not start there.
    const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    const bool haveV6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (probe >= 0)
        close(probe);
    if (!haveV6)
        GTEST_SKIP() << "this machine has no ::1";
    const std::string root = TempHome() + "/v6-server";
    const std::string local = TempHome() + "/v6-local";
    MakeFolder(root);
    MakeFolder(local);
    MakeFile(root + "/six.bin", 300 * 1000);
    ftptest::PyFtpServer::Options options;
    options.host = "::1";
    PyFtpServer server(root, options);
    ASSERT_NE(server.Port(), 0) << server.Error();
    Recorder rec;
    // Declared after the server and the recorder, so it is destroyed before both.
    clsFTP c("::1", server.Port(), nullptr, 0, 20000, &Recorder::Callback, &rec);
    ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);
    EXPECT_TRUE(c.OverIPv6());
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        std::vector<FtpListEntry> entries;
        ASSERT_EQ(c.ListFolder("", entries, passive), FtpStatus::Ok);
        // The downloads go to the other folder, so the served one still holds a single file in the
        // second pass.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, 300 * 1000);
        const std::string name = passive ? "p" : "a";
        ASSERT_EQ(c.Download("six.bin", local, name, true, passive), FtpStatus::Ok);
        EXPECT_EQ(ReadFile(local + "/" + name), ReadFile(root + "/six.bin"));
    }
    c.Disconnect();
    std::vector<std::string> sent = rec.Commands();
    // Each pass opens two data connections, one for the listing and one for the download, which
    // makes two EPSV and two EPRT in all.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "EPSV"), 2);
    // In EPRT the 2 stands for IPv6. The port that follows differs from run to run, so the
    // comparison stops before it.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& l) { return l.rfind("EPRT |2|::1|", 0) == 0; }), 2);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& l) { return l == "PASV" || l.rfind("PORT", 0) == 0; }), 0);
}

// Transfers cut short are resumed from what they hold (REST at the start of the
// last window, the window compared, the rest appended) and end equal to their
// sources, both ways. A file whose end differs from the other side's bytes there
// is left alone (Mismatch), as is one that is not shorter.
TEST_F(FtpReal, ResumedTransfersEqualTheirSources)
{
    // 3145851 bytes, deliberately no round number.
    const int64_t size = 3 * 1024 * 1024 + 123;
    MakeFile(root + "/src.bin", size);
    const std::string whole = ReadFile(root + "/src.bin");
    WriteFile(local + "/whole.bin", whole);
    clsFTP& c = Client();
    ASSERT_EQ(c.Connect("user", "secret"), FtpStatus::Ok);

    const struct {
        const char* name;
        size_t have;
        int flip;   // a byte changed this far before the end of what is held (0 none)
        FtpStatus expected;
    } downloads[] = {
        {"cut.bin", 1000000, 0, FtpStatus::Ok},
        {"tiny.bin", 100, 0, FtpStatus::Ok},   // shorter than the window: all of it compared
        {"changed.bin", 500000, 10, FtpStatus::Mismatch},
        {"same.bin", size_t(size), 0, FtpStatus::Mismatch},
    };
    for (const auto& d : downloads) {
        SCOPED_TRACE(d.name);
        // What the interrupted transfer left: the first bytes of the source, in one case with one
        // bit changed. For "changed.bin" that is the byte at 500000 - 10 = 499990, so the length
        // stays the same and only a comparison of contents can find it.
        std::string held = whole.substr(0, d.have);
        if (d.flip)
            held[d.have - size_t(d.flip)] ^= 1;
        WriteFile(local + "/" + d.name, held);
        // Cleared for each case, so that a REST seen below belongs to this transfer.
        rec.lines.clear();
        EXPECT_EQ(c.ResumeDownload("src.bin", local, d.name, true, size), d.expected);
        // After a mismatch the file must equal what was held, byte for byte, not merely keep its
        // length.
        EXPECT_EQ(ReadFile(local + "/" + d.name), d.expected == FtpStatus::Ok ? whole : held);
        // A file shorter than the window has no earlier offset to start from, so the exact REST is
        // checked only where more than a window is held and the resume succeeds.
        if (d.have > size_t(clsFTP::kResumeWindow) && d.expected == FtpStatus::Ok)
            EXPECT_TRUE(rec.Saw("REST " + std::to_string(d.have - size_t(clsFTP::kResumeWindow)) + "\r\n"));
    }
    EXPECT_EQ(ListNames(local), (std::vector<std::string>{"changed.bin", "cut.bin", "same.bin", "tiny.bin", "whole.bin"}));

    // The same in the other direction: the server holds the first 2000000 bytes, and that size is
    // passed to the client.
    WriteFile(root + "/up.bin", whole.substr(0, 2000000));
    EXPECT_EQ(c.ResumeUpload(local + "/whole.bin", "up.bin", 2000000, true), FtpStatus::Ok);
    EXPECT_EQ(ReadFile(root + "/up.bin"), whole);
    std::string differs = whole.substr(0, 2000000);
    // The fifth byte from the end, index 1999995, lies within the stretch that is compared before
    // anything is appended.
    differs[2000000 - 5] ^= 1;
    WriteFile(root + "/differs.bin", differs);
    EXPECT_EQ(c.ResumeUpload(local + "/whole.bin", "differs.bin", 2000000, true), FtpStatus::Mismatch);
    EXPECT_EQ(ReadFile(root + "/differs.bin"), differs);
    // A mismatch is a result, not a broken connection: the session has to remain usable.
    EXPECT_TRUE(c.IsConnected());
    c.Disconnect();
}
