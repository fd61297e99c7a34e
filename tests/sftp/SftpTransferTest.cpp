// Downloads and uploads of the transfer window over SFTP against sshd: trees
// arrive equal to their sources, hostile names and links are refused and told,
// an existing target is replaced only when the question says so, and a stopped
// or cut transfer leaves nothing under a final name.
#include "fileops/OverwriteRules.h"
#include "fileops/TransferJob.h"
#include "platform/MessageCodes.h"
#include "sftp/SftpTransferOperation.h"
#include "sftp/SshdPeer.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

using namespace sftptest;
namespace fs = std::filesystem;

namespace {
// The typed request a routed message carries, into `destination` (it lives to
// the end of the full expression that runs the operation).
TransferRequest Typed(const Message& routed, const std::string& destination)
{
    // The destination is set by hand in both directions: a local folder for a download, the
    // server's folder for an upload.
    TransferRequest request = TransferRequest::FromMessage(routed).value();
    request.destination = destination;
    return request;
}
} // namespace

namespace {
// A file that is missing or cannot be opened reads as "", so a comparison with expected text fails
// without a separate check.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is closed at the end of the statement, so the bytes are in the file before
// the caller goes on.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Each character
// takes the low eight bits of one generated number, so zero bytes and line ends occur too.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

// Every entry below `root` ("a/b" -> "file <bytes>" or "folder"), links as "link".
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string below = fs::relative(it->path(), root).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be noted as "folder". The iterator does not go into linked folders by default.
        if (it->is_symlink())
            tree[below] = "link";
        else if (it->is_directory())
            tree[below] = "folder";
        else
            tree[below] = "file " + Slurp(it->path().string());
    }
    return tree;
}

// The mask can only be read by setting another one, so it is 0 for a moment and then put back. It
// belongs to the whole process: no other thread should create files meanwhile.
mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Answers the overwrite question from a script.
class ScriptedAsker : public OverwriteAsker {
public:
    // One fixed answer for every question of a job.
    explicit ScriptedAsker(OverwriteAnswer answer) : fAnswer(answer) {}
    OverwriteAnswer Ask(const OverwriteQuestion& question) override
    {
        asked.push_back(question.existingPath);
        return fAnswer;
    }
    // The paths asked about, in order. The size tells whether a question came up at all and that
    // it was not put twice.
    std::vector<std::string> asked;

private:
    OverwriteAnswer fAnswer;
};

// One sshd serves the whole suite, while every test gets a login of its own, registered under
// `loginId`. Download() and Upload() build the messages the operations start from; these carry the
// id alone, never a host or a key.
class SftpTransferTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<SshdPeer> peer;
    static inline std::string sshDir;
    std::shared_ptr<SftpLogin> login;
    std::string loginId;

    static void SetUpTestSuite()
    {
        ::unsetenv("SSH_AUTH_SOCK");
        sshDir = testsupport::MakeTempFolder("dotssh");
        ASSERT_TRUE(MakeKey(sshDir + "/id_ed25519"));
        peer = std::make_unique<SshdPeer>(SshdPeer::Options{{sshDir + "/id_ed25519.pub"}, ""});
        // Without a running server there is no host key line worth writing. The reason is reported
        // by SetUp(), which fails every test with the peer's error text.
        if (peer->Started())
            Put(sshDir + "/known_hosts", peer->KnownHostsLine());
    }
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running.
        ASSERT_TRUE(peer->Started()) << peer->Error();
        SftpTarget target;
        target.host = "127.0.0.1";
        target.port = peer->Port();
        // Key and known_hosts both lie in this folder, so the login finds all it needs there. The
        // prompts are given no passwords or passphrases and would answer such a question with
        // nothing.
        target.sshDir = sshDir;
        login = std::make_shared<SftpLogin>(target, std::make_shared<ScriptedPrompts>());
        loginId = RegisterSftpLogin(login);
    }

    // `folder` is the server's folder; `files` and `folders` are names inside it, kept apart
    // because the message holds them under separate fields.
    Message Download(const std::string& folder, const std::vector<std::string>& files,
        const std::vector<std::string>& folders) const
    {
        Message request(ID_XFER_DOWNLOAD);
        request.AddString("Protocol", kSftpProtocol);
        request.AddString("SftpLogin", loginId);
        request.AddString("FtpPath", folder);
        for (const std::string& f : files)
            request.AddString("FtpFile", f);
        for (const std::string& d : folders)
            request.AddString("FtpDir", d);
        return request;
    }
    // Here the paths are local and travel as refs, while `folder` is where they go on the server.
    Message Upload(const std::string& folder, const std::vector<std::string>& paths) const
    {
        Message request(B_SIMPLE_DATA);
        request.AddString("Session", "test");
        request.AddString("Protocol", kSftpProtocol);
        request.AddString("SftpLogin", loginId);
        request.AddString("FtpPath", folder);
        for (const std::string& path : paths) {
            entry_ref ref;
            // EXPECT and not ASSERT, since the ASSERT macros can only be used in functions that
            // return void.
            EXPECT_EQ(RefForPath(path, &ref), B_OK);
            request.AddRef("refs", ref);
        }
        return request;
    }
    static std::vector<std::string> Texts(const TransferJob& job)
    {
        std::vector<std::string> texts;
        for (const TransferProblem& problem : job.Problems())
            texts.push_back(problem.DisplayText().toStdString());
        return texts;
    }
    static bool AnyHolds(const std::vector<std::string>& texts, const std::string& part)
    {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The temporaries a transfer may leave in `folder` (none may stay).
    static std::vector<std::string> Temporaries(const std::string& folder)
    {
        // Looks at the folder itself and not below it, so a test names the folder in which the
        // file was written.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(".part") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }
};

// Brings a tree down, compares it with a picture of the source, then sends the result up and
// compares again. What was refused on the way down is missing from the local copy, so the upload
// must report no problem at all.
TEST_F(SftpTransferTest, TreesArriveEqualAndHostileEntriesAreLeftOut)
{
    // The source: nested folders, an empty one, files of several sizes, a blank
    // in a name; beside them what a server may hold that must not come down.
    const std::string remote = testsupport::MakeTempFolder("remote");
    fs::create_directories(remote + "/tree/a/b");
    fs::create_directories(remote + "/tree/empty");
    Put(remote + "/tree/top.txt", "top");
    // The sizes cover several cases: 300000 bytes, 3 MiB and 5 bytes (3145733, so the last block
    // is not a full one), and none at all for "zero".
    Put(remote + "/tree/a/with blank.bin", RandomBytes(300000, 1));
    Put(remote + "/tree/a/b/big.bin", RandomBytes(3 * 1024 * 1024 + 5, 2));
    Put(remote + "/tree/a/b/zero", "");
    Put(remote + "/tree/run.sh", "#!/bin/sh\n");
    ::chmod((remote + "/tree/run.sh").c_str(), 0755);
    // Taken before the unwanted entries are added, so it holds just what is expected to arrive.
    const auto clean = Tree(remote + "/tree");
    const std::string outside = testsupport::MakeTempFolder("outside");
    Put(outside + "/secret", "s");
    // The hex escape ends before "n", which is no hex digit, so the name has a single control
    // character with value 1. The report must show it as the four visible characters \x01.
    Put(remote + "/tree/a/ctl\x01name", "x");
    // Three links with three fates: one to itself, which cannot be resolved; one to a folder
    // outside the tree, which is left out; and one to a file, which comes down as that file.
    fs::create_symlink("loop", remote + "/tree/a/loop");
    fs::create_directory_symlink(outside, remote + "/tree/a/away");
    fs::create_symlink("b/zero", remote + "/tree/a/tozero");

    const std::string local = testsupport::MakeTempFolder("local");
    const Message down = Download(remote, {}, {"tree"});
    TransferJob job;
    MakeSftpDownload(Typed(down, local))->Run(job);
    auto expected = clean;
    expected["a/tozero"] = "file "; // a link to a file comes down as the file
    EXPECT_EQ(Tree(local + "/tree"), expected);
    const auto texts = Texts(job);
    EXPECT_TRUE(AnyHolds(texts, "ctl\\x01name")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(AnyHolds(texts, "loop")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(AnyHolds(texts, "away")) << ::testing::PrintToString(texts);
    // Entries left out must not stay in the total, or the progress would end short of its goal.
    EXPECT_EQ(job.Progress().overallDone, job.Progress().overallTotal);
    struct stat script {};
    ASSERT_EQ(::stat((local + "/tree/run.sh").c_str(), &script), 0);
    // The umask still applies to the new file: with 022 all three execute bits stay (0111), with
    // 027 the last one goes (0110).
    EXPECT_EQ(script.st_mode & 0111, 0111u & ~CurrentUmask()) << "the server's access bits are kept";

    // Up again into a fresh remote folder: equal to what came down.
    const std::string target = testsupport::MakeTempFolder("uploaded");
    TransferJob upJob;
    // The ref names the folder "tree" itself, so it arrives as target/tree and not as its
    // contents.
    const Message up = Upload(target, {local + "/tree"});
    MakeSftpUpload(Typed(up, target))->Run(upJob);
    EXPECT_TRUE(upJob.Problems().empty()) << ::testing::PrintToString(Texts(upJob));
    EXPECT_EQ(Tree(target + "/tree"), expected);
    EXPECT_TRUE(Temporaries(target + "/tree/a/b").empty());
}

TEST_F(SftpTransferTest, ExistingTargetsAreReplacedOnlyWhenTheQuestionSaysSo)
{
    const std::string remote = testsupport::MakeTempFolder("remote");
    Put(remote + "/f.txt", "new from the server");
    const std::string local = testsupport::MakeTempFolder("local");
    Put(local + "/f.txt", "old local");
    Put(local + "/g.txt", "local g");
    Put(remote + "/g.txt", "server g");
    // The order matters, since all rounds use the same files: Skip and Cancel must leave them as
    // they were, and Overwrite, which changes both, comes last.
    const struct {
        OverwriteAnswer answer;
        bool replaced;
    } cases[] = {{OverwriteAnswer::Skip, false}, {OverwriteAnswer::Cancel, false}, {OverwriteAnswer::Overwrite, true}};
    for (const auto& c : cases) {
        ScriptedAsker downAsker(c.answer);
        TransferJob down(&downAsker);
        const Message request = Download(remote, {"f.txt"}, {});
        MakeSftpDownload(Typed(request, local))->Run(down);
        // Exactly one question per transfer, whatever the answer.
        EXPECT_EQ(downAsker.asked.size(), 1u);
        EXPECT_EQ(Slurp(local + "/f.txt"), c.replaced ? "new from the server" : "old local");

        ScriptedAsker upAsker(c.answer);
        TransferJob upJob(&upAsker);
        const Message up = Upload(remote, {local + "/g.txt"});
        MakeSftpUpload(Typed(up, remote))->Run(upJob);
        EXPECT_EQ(upAsker.asked.size(), 1u);
        EXPECT_EQ(Slurp(remote + "/g.txt"), c.replaced ? "local g" : "server g");
        // Checked after each answer: a refused transfer must leave no temporary behind either, on
        // the server or here.
        EXPECT_TRUE(Temporaries(remote).empty());
        EXPECT_TRUE(Temporaries(local).empty());
    }
}

TEST_F(SftpTransferTest, StoppedOrCutTransfersLeaveNothingUnderTheFinalName)
{
    const std::string remote = testsupport::MakeTempFolder("remote");
    // 32 MiB makes the 8 MiB mark below a quarter of the way, which leaves plenty still to be sent
    // when the transfer is broken off.
    Put(remote + "/big.bin", RandomBytes(32 * 1024 * 1024, 3));
    const std::string localBig = testsupport::MakeTempFolder("src") + "/up.bin";
    Put(localBig, RandomBytes(32 * 1024 * 1024, 4));
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "stopped");
        const std::string local = testsupport::MakeTempFolder("local");
        TransferJob down;
        // Progress is reported many times after the mark is passed; the flag makes the cut or the
        // stop happen once. It also proves later that the transfer got that far, as an early
        // failure would leave no file either.
        bool done = false;
        // A quarter in, the connection is cut (or Stop is pressed).
        down.onProgress = [&] {
            if (!done && down.Progress().overallDone > 8 * 1024 * 1024) {
                done = true;
                // The count must be above zero, otherwise no connection was hit and the round
                // would test nothing.
                if (cut)
                    EXPECT_GT(peer->CutConnections(), 0);
                else
                    down.Stop();
            }
        };
        const Message request = Download(remote, {"big.bin"}, {});
        MakeSftpDownload(Typed(request, local))->Run(down);
        EXPECT_TRUE(done);
        EXPECT_FALSE(fs::exists(local + "/big.bin"));
        EXPECT_TRUE(Temporaries(local).empty());
        // Only a cut is a failure that has to be told in these words; for a stop the test asks for
        // no message.
        if (cut) {
            EXPECT_TRUE(AnyHolds(Texts(down), "nothing was kept")) << ::testing::PrintToString(Texts(down));
        }

        // The upload uses the same login whose connection the download may just have lost. The
        // listening sshd survives a cut, so a new connection can be made.
        const std::string into = testsupport::MakeTempFolder("into");
        TransferJob upJob;
        done = false;
        upJob.onProgress = [&] {
            if (!done && upJob.Progress().overallDone > 8 * 1024 * 1024) {
                done = true;
                if (cut)
                    EXPECT_GT(peer->CutConnections(), 0);
                else
                    upJob.Stop();
            }
        };
        const Message up = Upload(into, {localBig});
        MakeSftpUpload(Typed(up, into))->Run(upJob);
        EXPECT_TRUE(done);
        EXPECT_FALSE(fs::exists(into + "/up.bin"));
        EXPECT_TRUE(Temporaries(into).empty()); // the part written was removed afterwards
    }
}

TEST_F(SftpTransferTest, AClosedLoginTransfersNothing)
{
    // An id this test never registered stands for a login that has gone. The lambda allows the
    // message to be filled and still be const.
    const Message request = [&] {
        Message r(ID_XFER_DOWNLOAD);
        r.AddString("Protocol", kSftpProtocol);
        r.AddString("SftpLogin", "999999");
        r.AddString("FtpPath", "/");
        r.AddString("FtpFile", "x");
        return r;
    }();
    TransferJob job;
    MakeSftpDownload(Typed(request, testsupport::MakeTempFolder("l")))->Run(job);
    // The count is fatal here: one problem for the whole request.
    ASSERT_EQ(job.Problems().size(), 1u);
    EXPECT_TRUE(AnyHolds(Texts(job), "was closed"));
}
} // namespace
