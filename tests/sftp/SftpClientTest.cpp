// The SFTP client against OpenSSH's sshd (SshdPeer): host keys, logging in,
// ~/.ssh/config, listings of hostile folders, file operations and transfers.
#include "sftp/SftpClient.h"
#include "sftp/SshdPeer.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace sftptest;
namespace fs = std::filesystem;

namespace {
// A file that cannot be opened reads as an empty string, so a comparison with "" would not tell a
// missing file from an empty one.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the text is written out before Put returns.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same size and seed give the same bytes every run, so a failed transfer can be repeated. Each
// byte is the low eight bits of one generator value, so zeros and newlines turn up as well.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

class SftpClientTest : public ::testing::Test {
protected:
    // One server and one pair of keys serve the whole suite. Tests therefore keep their
    // differences in the folder and the login they make, not in the peer.
    static inline std::unique_ptr<SshdPeer> peer;
    static inline std::string plainKey, lockedKey;
    static constexpr const char* kPassphrase = "open sesame";

    // Runs once before the first test. Dropping SSH_AUTH_SOCK keeps an agent of the person running
    // the tests from offering keys, which would let logins through that are meant to fail.
    static void SetUpTestSuite()
    {
        ::unsetenv("SSH_AUTH_SOCK");
        const std::string keys = testsupport::MakeTempFolder("keys");
        plainKey = keys + "/plain";
        lockedKey = keys + "/locked";
        ASSERT_TRUE(MakeKey(plainKey));
        ASSERT_TRUE(MakeKey(lockedKey, kPassphrase));
        // Both public keys are handed to the one server, so a test picks its key simply by what it
        // copies into its folder.
        peer = std::make_unique<SshdPeer>(SshdPeer::Options{{plainKey + ".pub", lockedKey + ".pub"}, ""});
    }
    // Ends the server after the last test instead of leaving it to static destruction.
    static void TearDownTestSuite() { peer.reset(); }

    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
    // is reported with its own error rather than by failing connections.
    void SetUp() override { ASSERT_TRUE(peer->Started()) << peer->Error(); }

    // A ~/.ssh of its own: the given key as id_ed25519, known_hosts as given.
    static std::string SshDir(const std::string& key, const std::string& knownHosts)
    {
        // Each call makes a new folder, so a host key remembered in one test cannot affect
        // another.
        const std::string dir = testsupport::MakeTempFolder("dotssh");
        // An empty key leaves the folder without identity files. A copied private key is set to
        // mode 0600, because OpenSSH rejects private keys that others can read.
        if (!key.empty()) {
            fs::copy_file(key, dir + "/id_ed25519");
            fs::copy_file(key + ".pub", dir + "/id_ed25519.pub");
            ::chmod((dir + "/id_ed25519").c_str(), 0600);
        }
        // Empty text means no known_hosts file at all, not an empty one; a later check relies on
        // the file being absent.
        if (!knownHosts.empty())
            Put(dir + "/known_hosts", knownHosts);
        return dir;
    }

    // Port 0 stands for the shared peer's port. The result is a shared login, and several clients
    // made from the same one share the answers it has collected, while two calls give two
    // independent logins.
    static std::shared_ptr<SftpLogin> Login(const std::string& sshDir, std::shared_ptr<ScriptedPrompts> prompts,
        const std::string& password = "", uint16_t port = 0, const std::string& host = "127.0.0.1")
    {
        SftpTarget target;
        target.host = host;
        target.port = port ? port : peer->Port();
        target.sshDir = sshDir;
        target.password = password;
        return std::make_shared<SftpLogin>(target, prompts);
    }
};

TEST(SftpNames, RefusesWhatNamesNoPlainEntry)
{
    // The bad names cover empty, the two dot entries, slashes, control bytes including 0x7f, and
    // length: 256 bytes is refused and 255 below is accepted. The letter after \x01 must not be a
    // hex digit, or the compiler would read it into the escape.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
             std::string("/"), std::string("x\x01y"), std::string("tab\there"), std::string("del\x7f"),
             std::string("nl\n"), std::string(256, 'n')})
        EXPECT_FALSE(SftpIsPlainName(bad)) << SftpEscaped(bad);
    // Three dots are an ordinary name, unlike one or two, and bytes above 0x7f, as in UTF-8 text,
    // are allowed.
    for (const std::string& good : {std::string("plain.txt"), std::string("with blank"), std::string("\xc3\xbcml"),
             std::string("..."), std::string(".hidden"), std::string(255, 'n')})
        EXPECT_TRUE(SftpIsPlainName(good)) << good;
    EXPECT_NE(SftpRefusal("x\x01y").find("x\\x01y"), std::string::npos) << "the byte is shown, escaped";
}

TEST_F(SftpClientTest, KnownKeyConnectsUnknownKeyIsAskedChangedKeyIsRefused)
{
    // Known: no question.
    auto prompts = std::make_shared<ScriptedPrompts>();
    SftpClient known(Login(SshDir(plainKey, peer->KnownHostsLine()), prompts));
    ASSERT_TRUE(known.Connect().Ok());
    EXPECT_TRUE(prompts->Asked().empty());

    // Changed: refused with a warning, never asked, known_hosts kept as it is,
    // whatever the prompts would answer.
    const std::string otherHost = testsupport::MakeTempFolder("other") + "/host";
    // A second key pair plays the part of the host key that known_hosts remembers, so the real
    // server no longer matches it.
    ASSERT_TRUE(MakeKey(otherHost));
    std::string otherLine = Slurp(otherHost + ".pub");
    // A .pub line reads "type key comment". Cutting at the last blank drops the comment, and
    // "[address]:port" in front is the form known_hosts uses for a port other than 22. The result
    // names this very server with the wrong key.
    otherLine = "[127.0.0.1]:" + std::to_string(peer->Port()) + " " + otherLine.substr(0, otherLine.rfind(' ')) + "\n";
    const std::string changedDir = SshDir(plainKey, otherLine);
    auto willing = std::make_shared<ScriptedPrompts>();
    // The most permissive answer is scripted, so the refusal below can only come from the client
    // itself.
    willing->hostKeyAnswer = SftpPrompts::HostKeyAnswer::AcceptAndRemember;
    SftpClient changed(Login(changedDir, willing));
    const SftpResult refused = changed.Connect();
    EXPECT_EQ(refused.code, SftpResult::Code::HostKeyChanged) << refused.text;
    EXPECT_NE(refused.text.find("WARNING"), std::string::npos) << refused.text;
    // The refusal has to show the fingerprint of the key the server presented now, so that the
    // user can compare it.
    EXPECT_NE(refused.text.find(peer->Fingerprint()), std::string::npos) << refused.text;
    EXPECT_TRUE(willing->Asked().empty());
    EXPECT_EQ(Slurp(changedDir + "/known_hosts"), otherLine);
    EXPECT_FALSE(changed.Connected());

    // Unknown, accepted once: asked with the server's SHA256 fingerprint; later
    // connections of the same login are not asked again, a new login is; nothing
    // is written to known_hosts.
    const std::string unknownDir = SshDir(plainKey, "");
    auto once = std::make_shared<ScriptedPrompts>();
    once->hostKeyAnswer = SftpPrompts::HostKeyAnswer::AcceptOnce;
    // Both clients hold this one login, and the answer given for the first connection is kept
    // there. Two connections must therefore leave a single question on record.
    auto login = Login(unknownDir, once);
    SftpClient first(login), second(login);
    ASSERT_TRUE(first.Connect().Ok());
    ASSERT_TRUE(second.Connect().Ok());
    EXPECT_EQ(once->Asked(), std::vector<std::string>{"hostkey " + peer->Fingerprint()});
    ASSERT_EQ(peer->Fingerprint().rfind("SHA256:", 0), 0u);
    EXPECT_FALSE(fs::exists(unknownDir + "/known_hosts"));
    // The login is new but the prompts are the same object, so the count goes from one to two.
    SftpClient fresh(Login(unknownDir, once));
    ASSERT_TRUE(fresh.Connect().Ok());
    EXPECT_EQ(once->Asked().size(), 2u);

    // Cancelled: refused.
    auto no = std::make_shared<ScriptedPrompts>();
    // No answer is set on these prompts, and their default turns the host key down.
    SftpClient cancelled(Login(unknownDir, no));
    EXPECT_EQ(cancelled.Connect().code, SftpResult::Code::HostKeyRefused);
    EXPECT_EQ(no->Asked().size(), 1u);

    // Accepted and remembered: written to known_hosts; the next login asks nothing.
    auto remember = std::make_shared<ScriptedPrompts>();
    remember->hostKeyAnswer = SftpPrompts::HostKeyAnswer::AcceptAndRemember;
    // None of the earlier logins wrote to this folder, so the host is still unknown here and the
    // question has to come up once.
    SftpClient remembering(Login(unknownDir, remember));
    ASSERT_TRUE(remembering.Connect().Ok());
    EXPECT_EQ(remember->Asked().size(), 1u);
    auto quiet = std::make_shared<ScriptedPrompts>();
    SftpClient later(Login(unknownDir, quiet));
    // These prompts would refuse if asked, so the connection succeeds only when the line written
    // before is found and matches.
    ASSERT_TRUE(later.Connect().Ok());
    EXPECT_TRUE(quiet->Asked().empty());
}

TEST_F(SftpClientTest, KeyWithPassphraseIsAskedOnceForALogin)
{
    const std::string dir = SshDir(lockedKey, peer->KnownHostsLine());
    auto prompts = std::make_shared<ScriptedPrompts>();
    // One passphrase is scripted for two connections, and the record below must hold exactly one
    // question.
    prompts->passphrases = {kPassphrase};
    auto login = Login(dir, prompts);
    SftpClient first(login), second(login);
    ASSERT_TRUE(first.Connect().Ok());
    ASSERT_TRUE(second.Connect().Ok()) << "the passphrase given is kept for the login's later connections";
    EXPECT_EQ(prompts->Asked(), std::vector<std::string>{"passphrase"});

    // A wrong passphrase (and no password login on this server): refused.
    auto wrong = std::make_shared<ScriptedPrompts>();
    wrong->passphrases = {"not it"};
    // A new login is needed here: the earlier one already holds the right passphrase and would
    // connect without asking.
    SftpClient refused(Login(dir, wrong));
    const SftpResult r = refused.Connect();
    EXPECT_EQ(r.code, SftpResult::Code::AuthFailed) << r.text;
}

TEST_F(SftpClientTest, AgentKeysLogIn)
{
    const std::string dir = SshDir("", peer->KnownHostsLine()); // no key files at all
    auto prompts = std::make_shared<ScriptedPrompts>();
    {
        // The counter-check comes first: with the same folder and no agent the login has to fail,
        // so the later success can be put down to the agent alone.
        SftpClient without(Login(dir, prompts));
        EXPECT_EQ(without.Connect().code, SftpResult::Code::AuthFailed);
    }
    // The agent has to be running before Connect and stay alive through it, so it is a local that
    // lasts to the end of the test.
    Agent agent({plainKey});
    ASSERT_TRUE(agent.Started());
    SftpClient with(Login(dir, prompts));
    const SftpResult r = with.Connect();
    EXPECT_TRUE(r.Ok()) << r.text;
    EXPECT_TRUE(prompts->Asked().empty());
}

TEST_F(SftpClientTest, ConfigAliasGivesHostPortUserAndKey)
{
    const std::string dir = SshDir("", peer->KnownHostsLine());
    // The key named here lies outside the ssh folder, so it can be found only through the
    // IdentityFile line.
    Put(dir + "/config", "Host mybox\n  HostName 127.0.0.1\n  Port " + std::to_string(peer->Port()) + "\n  User " +
        SshdPeer::User() + "\n  IdentityFile " + plainKey + "\n");
    auto prompts = std::make_shared<ScriptedPrompts>();
    // Filled in by hand because Login() would set the peer's port. With only the alias and the
    // folder given, address, port, user and key have to come from the config file.
    SftpTarget target;
    target.host = "mybox";
    target.sshDir = dir;
    SftpClient client(std::make_shared<SftpLogin>(target, prompts));
    const SftpResult r = client.Connect();
    ASSERT_TRUE(r.Ok()) << r.text;
    // The client reports the address the alias resolved to, not the alias that was asked for.
    EXPECT_EQ(client.Host(), "127.0.0.1");
    EXPECT_EQ(client.Port(), peer->Port());
    EXPECT_EQ(client.User(), SshdPeer::User());
    EXPECT_TRUE(prompts->Asked().empty());
}

TEST_F(SftpClientTest, PasswordFromTheStoreThenAsked)
{
    if (!SshdPeer::CanServePasswords())
        GTEST_SKIP() << "sshd checks passwords only when run as root";
    // A server of its own, with a password and no authorised keys, since the shared peer offers no
    // password login.
    SshdPeer passwords(SshdPeer::Options{{}, "s3cret pw"});
    ASSERT_TRUE(passwords.Started()) << passwords.Error();
    const std::string dir = SshDir("", passwords.KnownHostsLine());
    auto prompts = std::make_shared<ScriptedPrompts>();
    SftpClient stored(Login(dir, prompts, "s3cret pw", passwords.Port()));
    ASSERT_TRUE(stored.Connect().Ok());
    EXPECT_TRUE(prompts->Asked().empty());

    // A stored password the server refuses: asked again, and the right one is kept.
    prompts->passwords = {"still wrong", "s3cret pw"};
    // The login starts with a stored password the server does not accept, so the scripted ones
    // come into play.
    auto login = Login(dir, prompts, "outdated", passwords.Port());
    SftpClient asked(login);
    ASSERT_TRUE(asked.Connect().Ok());
    // "outdated" fails without a question, then "still wrong" is asked for and fails, then the
    // right one is asked for: two questions, both marked as repeats.
    EXPECT_EQ(prompts->Asked(), (std::vector<std::string>{"password again", "password again"}));
    // The same login connects once more with the password that worked, so the count stays at two.
    SftpClient again(login);
    ASSERT_TRUE(again.Connect().Ok());
    EXPECT_EQ(prompts->Asked().size(), 2u);
}

TEST_F(SftpClientTest, ListingRefusesHostileNamesAndIsBounded)
{
    const std::string folder = testsupport::MakeTempFolder("hostile");
    Put(folder + "/plain.txt", "12345");
    Put(folder + "/ctl\x01name", "x");
    fs::create_directory(folder + "/sub");
    // A link that points to itself can never be resolved; listing it must end with an unresolved
    // link rather than an error for the whole folder.
    fs::create_symlink("loop", folder + "/loop");
    fs::create_symlink("sub", folder + "/dirlink");
    fs::create_symlink("nowhere", folder + "/dangling");
    SftpClient client(Login(SshDir(plainKey, peer->KnownHostsLine()), std::make_shared<ScriptedPrompts>()));
    ASSERT_TRUE(client.Connect().Ok());
    SftpListing listing;
    ASSERT_TRUE(client.List(folder, &listing).Ok());
    std::map<std::string, SftpEntry> byName;
    for (const SftpEntry& e : listing.entries)
        byName[e.name] = e;
    // Six entries were made and the one with the control byte is refused, which leaves five. The
    // check is fatal because operator[] below would quietly create an empty entry for a missing
    // name.
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName.count("ctl\x01name"), 0u);
    ASSERT_EQ(listing.refused.size(), 1u);
    EXPECT_NE(listing.refused[0].find("ctl\\x01name"), std::string::npos) << listing.refused[0];
    EXPECT_EQ(byName["plain.txt"].size, 5);
    EXPECT_EQ(byName["plain.txt"].PermissionText().substr(0, 1), "-");
    EXPECT_TRUE(byName["sub"].IsFolder());
    EXPECT_EQ(byName["loop"].type, SftpEntry::Type::Link);
    EXPECT_FALSE(byName["loop"].linkResolved);
    EXPECT_FALSE(byName["loop"].IsFolder());
    // A link to a folder counts as a folder, while linkTarget keeps the text stored in the link,
    // here the relative "sub".
    EXPECT_TRUE(byName["dirlink"].IsFolder());
    EXPECT_EQ(byName["dirlink"].linkTarget, "sub");
    EXPECT_EQ(byName["dangling"].linkTarget, "nowhere");
    EXPECT_FALSE(byName["dangling"].linkResolved);

    const std::string many = testsupport::MakeTempFolder("many");
    for (int i = 0; i < 10; ++i)
        Put(many + "/f" + std::to_string(i), "");
    SftpListing bounded;
    // The limit of 4 against ten files is not an error: the call succeeds with four entries, sets
    // truncated and adds a note as the last line of refused.
    ASSERT_TRUE(client.List(many, &bounded, 4).Ok());
    EXPECT_EQ(bounded.entries.size(), 4u);
    EXPECT_TRUE(bounded.truncated);
    // Fatal on purpose, since back() on an empty vector is undefined.
    ASSERT_FALSE(bounded.refused.empty());
    EXPECT_NE(bounded.refused.back().find("more than 4"), std::string::npos);
}

TEST_F(SftpClientTest, FilesMoveWholeAndNothingIsReplacedUnasked)
{
    SftpClient client(Login(SshDir(plainKey, peer->KnownHostsLine()), std::make_shared<ScriptedPrompts>()));
    ASSERT_TRUE(client.Connect().Ok());
    const std::string folder = testsupport::MakeTempFolder("files");
    // Sizes around the block sizes and the pipelined window.
    for (size_t size : {size_t(0), size_t(1), size_t(128 * 1024), size_t(252 * 1024 + 1), size_t(5 * 1024 * 1024 + 13)}) {
        // The size doubles as the seed, so each round has its own content and a mix-up between
        // files would show.
        const std::string data = RandomBytes(size, unsigned(size));
        const std::string source = folder + "/src" + std::to_string(size);
        Put(source, data);
        const std::string local = folder + "/down" + std::to_string(size);
        // O_EXCL makes sure that the download goes into a file created just now.
        const int out = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        int64_t last = 0;
        // The callback receives the running byte count and returns true to go on. Its last value
        // has to equal the size; for the empty file that is the initial 0.
        const SftpResult down = client.Download(source, out, [&](int64_t n) { last = n; return true; });
        ::close(out);
        ASSERT_TRUE(down.Ok()) << down.text;
        EXPECT_EQ(Slurp(local), data) << size;
        EXPECT_EQ(last, int64_t(size));
        const int in = ::open(source.c_str(), O_RDONLY);
        // The upload reads the source, not the downloaded copy, so an error in one direction
        // cannot hide one in the other. The caller opens and closes the descriptor.
        const SftpResult up = client.Upload(in, folder + "/up" + std::to_string(size), 0644, {});
        ::close(in);
        ASSERT_TRUE(up.Ok()) << up.text;
        EXPECT_EQ(Slurp(folder + "/up" + std::to_string(size)), data) << size;
    }

    Put(folder + "/a", "A");
    Put(folder + "/b", "B");
    const int in = ::open((folder + "/a").c_str(), O_RDONLY);
    // The target exists already, so the upload must fail and leave its content alone.
    EXPECT_FALSE(client.Upload(in, folder + "/b", 0644, {}).Ok());
    ::close(in);
    EXPECT_EQ(Slurp(folder + "/b"), "B");
    // Rename reports Exists instead of overwriting, and both files are read afterwards to show
    // that neither was touched.
    EXPECT_EQ(client.Rename(folder + "/a", folder + "/b").code, SftpResult::Code::Exists);
    EXPECT_EQ(Slurp(folder + "/a"), "A");
    EXPECT_EQ(Slurp(folder + "/b"), "B");
    ASSERT_TRUE(client.Rename(folder + "/a", folder + "/c").Ok());
    // Replace is the call that may overwrite: the "A" that moved from a to c ends up in b, and c
    // is gone.
    ASSERT_TRUE(client.Replace(folder + "/c", folder + "/b").Ok());
    EXPECT_EQ(Slurp(folder + "/b"), "A");
    EXPECT_FALSE(fs::exists(folder + "/c"));
    ASSERT_TRUE(client.MakeFolder(folder + "/new").Ok());
    EXPECT_EQ(client.MakeFolder(folder + "/new").code, SftpResult::Code::Exists);

    // A tree with a link to a folder outside it: the link goes, never what it leads to.
    const std::string outside = testsupport::MakeTempFolder("outside");
    Put(outside + "/keep", "k");
    fs::create_directories(folder + "/tree/x/y");
    Put(folder + "/tree/x/y/f", "f");
    fs::create_directory_symlink(outside, folder + "/tree/x/out");
    // The walk has to remove the link out as an entry of its own; following it would delete keep
    // in the other folder.
    ASSERT_TRUE(client.RemoveTree(folder + "/tree").Ok());
    EXPECT_FALSE(fs::exists(folder + "/tree"));
    EXPECT_EQ(Slurp(outside + "/keep"), "k");
}

TEST_F(SftpClientTest, StoppedAndCutTransfersEnd)
{
    SftpClient client(Login(SshDir(plainKey, peer->KnownHostsLine()), std::make_shared<ScriptedPrompts>()));
    ASSERT_TRUE(client.Connect().Ok());
    const std::string folder = testsupport::MakeTempFolder("stop");
    // Eight MiB is large enough that the transfer is still under way when the callback is first
    // called.
    Put(folder + "/big", RandomBytes(8 * 1024 * 1024, 7));
    const int out = ::open((folder + "/part").c_str(), O_WRONLY | O_CREAT, 0600);
    // Returning false from the progress callback asks for the stop, which is reported as Cancelled
    // and not as a failure of the connection.
    SftpResult stopped = client.Download(folder + "/big", out, [](int64_t) { return false; });
    EXPECT_EQ(stopped.code, SftpResult::Code::Cancelled);
    // The client goes on after a stop: the replies in flight were taken.
    SftpEntry entry;
    // A reply left unread would be taken for the answer to this request, so a correct size shows
    // that the session is still in step.
    ASSERT_TRUE(client.Stat(folder + "/big", &entry).Ok());
    EXPECT_EQ(entry.size, 8 * 1024 * 1024);
    // Cut: the connection ends under the transfer.
    SftpResult cut = client.Download(folder + "/big", out, [&](int64_t) { client.Abort(); return true; });
    ::close(out);
    // The callback returned true after Abort, so this failure comes from the lost connection and
    // not from a requested stop. Unlike after a cancel, the client is no longer connected.
    EXPECT_FALSE(cut.Ok());
    EXPECT_FALSE(client.Connected());
}
} // namespace
