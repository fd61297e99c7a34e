// The session files: which entries the folder lists, what a saved file holds (never
// the password), how missing keys and legacy passwords read, and which names and
// values are refused before anything is written.
#include "ftp/FtpSession.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace ftp;
using namespace testsupport;

namespace {
// Each test writes files into a fresh session folder or saves through SaveSessionFile, then
// compares the names listed, the fields loaded or the exact bytes on disk. SetUp makes the folder
// anew, so a check that nothing was written sees only what its own test did.
class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder that does not exist is no error for remove_all, so the first test passes here
        // as well.
        std::filesystem::remove_all(SessionFolder());
        MakeFolder(SessionFolder(), 0700);
    }
    // The name is joined unchecked, so a test can plant files that SaveSessionFile would never
    // produce.
    static std::string PathOf(const std::string& fileName) { return SessionFolder() + "/" + fileName; }
};

// Fills every field, the password too, so that a leak into the file would show. The dot in the
// name catches code that cuts at the first dot instead of taking off the ".ftp" ending.
FtpSession Sample()
{
    FtpSession s;
    s.name = "my.site";
    s.host = "ftp.example.org";
    s.portText = "2121";
    s.user = "anna";
    s.password = "s3cret-pass";
    s.remoteDir = "/pub/my dir";
    s.localDir = "/home/anna/Downloads";
    return s;
}
} // namespace

TEST_F(SessionFileTest, ListsOnlyEntriesEndingExactlyInFtp)
{
    // Only "a.ftp" and "my.site.ftp" count. The ending is case-sensitive and must come last;
    // ".ftp" would leave an empty name and "..ftp" would leave ".", which IsValidSessionName
    // refuses.
    for (const char* name : {"a.ftp", "b.FTP", "c.ftp.bak", "d", "my.site.ftp", ".ftp", "..ftp", "Pantrel.pref"})
        WriteFile(PathOf(name), "Host=h\n");
    // The ending alone is not enough: a folder is left out of the names expected below.
    MakeFolder(PathOf("folder.ftp"));
    MakeLink("a.ftp", PathOf("link.ftp")); // a link is an entry of its own
    std::vector<std::string> names = ListSessionNames();
    // Sorted so that the check does not depend on the order in which the folder is read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "link", "my.site"}));

    // Without a session folder the list is empty, not an error.
    std::filesystem::remove_all(SessionFolder());
    EXPECT_TRUE(ListSessionNames().empty());
}

TEST_F(SessionFileTest, SavedFileHoldsItsKeysInOrderAndNoPassword)
{
    std::string why;
    ASSERT_TRUE(SaveSessionFile(Sample(), &why)) << why;
    EXPECT_EQ(ReadFile(PathOf("my.site.ftp")),
        "Host=ftp.example.org\nPort=2121\nUser=anna\nPass=\nRemoteDir=/pub/my dir\nLocalDir=/home/anna/Downloads\nProtocol=FTP\nCertificate=\n");

    FtpSession loaded;
    ASSERT_TRUE(LoadSessionFile("my.site.ftp", &loaded));
    EXPECT_EQ(loaded.name, "my.site");
    EXPECT_EQ(loaded.host, "ftp.example.org");
    EXPECT_EQ(loaded.Port(), 2121);
    EXPECT_EQ(loaded.user, "anna");
    EXPECT_EQ(loaded.remoteDir, "/pub/my dir");
    EXPECT_EQ(loaded.localDir, "/home/anna/Downloads");
    EXPECT_EQ(loaded.password, "");
    EXPECT_FALSE(loaded.passwordInFile);

    // Saving again with empty optional fields writes them empty, in place.
    FtpSession bare = Sample();
    bare.remoteDir.clear();
    bare.localDir.clear();
    ASSERT_TRUE(SaveSessionFile(bare));
    EXPECT_EQ(ReadFile(PathOf("my.site.ftp")), "Host=ftp.example.org\nPort=2121\nUser=anna\nPass=\nRemoteDir=\nLocalDir=\nProtocol=FTP\nCertificate=\n");
}

TEST_F(SessionFileTest, MissingKeysAndLegacyPasswordRead)
{
    // Port, RemoteDir and LocalDir are missing here, while User is there but empty. The missing
    // port falls back to "21".
    WriteFile(PathOf("old.ftp"), "Host=h.example\nPass=from-file\nUser=\n");
    FtpSession s;
    ASSERT_TRUE(LoadSessionFile("old.ftp", &s));
    EXPECT_EQ(s.host, "h.example");
    EXPECT_EQ(s.portText, "21");
    EXPECT_EQ(s.Port(), 21);
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.password, "from-file");
    EXPECT_TRUE(s.passwordInFile);

    // The next save takes the password out of the file.
    ASSERT_TRUE(SaveSessionFile(s));
    EXPECT_EQ(ReadFile(PathOf("old.ftp")).find("from-file"), std::string::npos);

    // A port that is not a number reads as the decimal reader reads it.
    WriteFile(PathOf("odd.ftp"), "Port=x21\n");
    // The default 21 is for a missing key only; "x21" gives 0. `s` still held port 21 from the
    // file before, so the load must replace it.
    ASSERT_TRUE(LoadSessionFile("odd.ftp", &s));
    EXPECT_EQ(s.Port(), 0);

    EXPECT_FALSE(LoadSessionFile("missing.ftp", &s));
    EXPECT_FALSE(LoadSessionFile("old.txt", &s));
}

TEST_F(SessionFileTest, NamesThatWouldChangeWhatThePathDoesAreRefused)
{
    // Where "../escaped" would land if the name were joined to the folder unchecked.
    const std::string outside = SessionFolder() + "/../escaped.ftp";
    // The length 5 keeps the NUL inside the string; without it the name would end at "nul", which
    // is valid. 245 characters is one more than the longest name taken below.
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
             std::string("../escaped"), std::string("/etc/x"), std::string("line\nbreak"), std::string("cr\r"),
             std::string("tab\tname"), std::string("nul\0x", 5), std::string("del\x7f"), std::string(245, 'n')}) {
        SCOPED_TRACE(name);
        FtpSession s = Sample();
        s.name = name;
        std::string why;
        EXPECT_FALSE(IsValidSessionName(name, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(SaveSessionFile(s, &why));
        EXPECT_FALSE(RemoveSessionFile(name));
    }
    EXPECT_FALSE(Exists(outside));
    EXPECT_TRUE(ListNames(SessionFolder()).empty());

    // These look odd but are valid: a leading dot, bytes above 0x7f, and "x.ftp", which must come
    // back whole, so loading may take off one ending only.
    for (const std::string& name : std::vector<std::string>{"my.site", "a b", ".hidden", "x.ftp", "B\xc3\xbcro", std::string(244, 'n')}) {
        SCOPED_TRACE(name);
        FtpSession s = Sample();
        s.name = name;
        EXPECT_TRUE(SaveSessionFile(s));
        FtpSession loaded;
        EXPECT_TRUE(LoadSessionFile(SessionFileName(name), &loaded));
        EXPECT_EQ(loaded.name, name);
    }
}

TEST_F(SessionFileTest, ValuesThatWouldBreakTheFileAreRefused)
{
    // Each lambda captures nothing, so it converts to the plain function pointer, and spoils a
    // single field of a fresh Sample().
    struct Case {
        const char* what;
        void (*change)(FtpSession&);
    } cases[] = {
        {"host with a line break", [](FtpSession& s) { s.host = "h\nUser=evil"; }},
        {"user with CR LF", [](FtpSession& s) { s.user = "anna\r\nDELE x"; }},
        {"password with NUL", [](FtpSession& s) { s.password = std::string("a\0b", 3); }},
        {"remote folder with LF", [](FtpSession& s) { s.remoteDir = "/pub\n"; }},
        {"local folder too long", [](FtpSession& s) { s.localDir = "/" + std::string(245, 'l'); }},
        {"host too long", [](FtpSession& s) { s.host = std::string(250, 'h'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSession s = Sample();
        c.change(s);
        EXPECT_FALSE(SessionProblem(s).empty());
        std::string why;
        EXPECT_FALSE(SaveSessionFile(s, &why));
        // The save gives the same text as SessionProblem, so a caller may ask either one.
        EXPECT_EQ(why, SessionProblem(s));
        EXPECT_FALSE(Exists(PathOf("my.site.ftp")));
    }
    // The longest local folder a line holds is still taken.
    FtpSession s = Sample();
    // "LocalDir=" is 9 characters, so this value of 245 makes a line of 254. The refused one above
    // makes 9 + 246 = 255, as does the refused host with 5 + 250.
    s.localDir = "/" + std::string(244, 'l');
    EXPECT_EQ(SessionProblem(s), "");
}

TEST_F(SessionFileTest, RemovingTakesOnlyThatSessionsFile)
{
    ASSERT_TRUE(SaveSessionFile(Sample()));
    // "my" is what remains of "my.site" when cut at the dot; its file must survive the removal.
    WriteFile(PathOf("my.ftp"), "Host=h\n");
    EXPECT_TRUE(RemoveSessionFile("my.site"));
    EXPECT_EQ(ListNames(SessionFolder()), (std::vector<std::string>{"my.ftp"}));
    EXPECT_TRUE(RemoveSessionFile("gone")); // nothing to remove is not a failure
}

// "Protocol": absent is FTP (today's files), the three names in any case are
// taken, anything else refuses the file with a reason naming the value, and a
// saved session reads back with its protocol and remembered certificate.
TEST_F(SessionFileTest, ProtocolKey)
{
    struct Case {
        const char* line;   // the file's Protocol line ("" none)
        bool read;
        Protocol protocol;
    } cases[] = {
        {"", true, Protocol::Ftp},
        {"Protocol=\n", true, Protocol::Ftp},
        {"Protocol=FTP\n", true, Protocol::Ftp},
        {"Protocol=ftp over tls\n", true, Protocol::FtpTls},
        {"Protocol= SFTP \n", true, Protocol::Sftp},
        {"Protocol=gopher\n", false, Protocol::Ftp},
        {"Protocol=FTPS\n", false, Protocol::Ftp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(PathOf("p.ftp"), std::string("Host=h.example\nUser=u\n") + c.line);
        FtpSession s;
        std::string why;
        EXPECT_EQ(LoadSessionFile("p.ftp", &s, &why), c.read);
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.unknownProtocol, !c.read);
        EXPECT_EQ(s.host, "h.example"); // the rest is read all the same
        if (!c.read)
            EXPECT_NE(why.find(std::string(c.line).substr(9, std::string(c.line).size() - 10)), std::string::npos) << why;
    }

    FtpSession tls = Sample();
    tls.protocol = Protocol::FtpTls;
    tls.certificate = "SHA256:" + std::string(64, 'a');
    ASSERT_TRUE(SaveSessionFile(tls));
    FtpSession back;
    ASSERT_TRUE(LoadSessionFile("my.site.ftp", &back));
    EXPECT_EQ(back.protocol, Protocol::FtpTls);
    EXPECT_EQ(back.certificate, tls.certificate);

    // Only the protocol changes; a missing session is not made.
    ASSERT_TRUE(SaveSessionProtocol("my.site", Protocol::Sftp));
    ASSERT_TRUE(LoadSessionFile("my.site.ftp", &back));
    EXPECT_EQ(back.protocol, Protocol::Sftp);
    EXPECT_EQ(back.host, tls.host);
    EXPECT_EQ(back.certificate, tls.certificate);
    EXPECT_FALSE(SaveSessionProtocol("none", Protocol::Sftp));
    EXPECT_FALSE(Exists(PathOf("none.ftp")));
}
