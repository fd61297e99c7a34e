// FTP over TLS against real servers started here: vsftpd with a throw-away
// self-signed certificate (TLS required for the login and the data, data
// connections required to resume the control connection's TLS session), and
// pyftpdlib without TLS for a server that refuses AUTH TLS.
#include "FtpPeers.h"
#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;
using ftptest::Recorder;

namespace {
class FtpTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = TempHome() + "/tls-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = base + "/server";
        local = base + "/local";
        MakeFolder(base);
        MakeFolder(root);
        MakeFolder(local);
        cert = ftptest::MakeTestCertificate(base);
        ASSERT_TRUE(cert.error.empty()) << cert.error;
    }
    std::vector<std::string> Commands(const Recorder& rec) const { return rec.Commands(); }

    std::string base, root, local;
    ftptest::TestCertificate cert;
};

// The last status lines, for a failure's message.
std::string Tail(const Recorder& rec)
{
    std::string text;
    for (size_t i = rec.lines.size() > 20 ? rec.lines.size() - 20 : 0; i < rec.lines.size(); ++i)
        text += rec.lines[i] + "\n";
    return text;
}

// Counts the questions and answers each with `answer`.
struct Asker {
    FtpTrust answer = FtpTrust::AcceptOnce;
    std::vector<FtpCertificate> asked;
    FtpTrustQuestion Question()
    {
        return [this](const FtpCertificate& c) {
            asked.push_back(c);
            return answer;
        };
    }
};
} // namespace

// A server without TLS: AUTH TLS is refused, and the session ends before the
// user name (let alone the password) is sent.
TEST_F(FtpTls, RefusedAuthTlsSendsNothingElse)
{
    ftptest::PyFtpServer server(root);
    ASSERT_NE(server.Port(), 0) << server.Error();
    Recorder rec;
    Asker asker;
    clsFTP c("127.0.0.1", server.Port(), nullptr, 0, 20000, &Recorder::Callback, &rec);
    c.UseTls("", asker.Question());
    const FtpResult r = c.Connect("user", "secret");
    EXPECT_EQ(r.status, FtpStatus::TlsRefused) << r;
    EXPECT_GE(r.reply, 500);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(Commands(rec), std::vector<std::string>{"AUTH TLS"});
    EXPECT_FALSE(rec.Saw("secret"));
    EXPECT_TRUE(asker.asked.empty());
}

// A self-signed certificate is shown with its SHA-256 fingerprint and asked
// about once; accepted, the login, an upload, a listing and a download run
// inside TLS (vsftpd refuses anything else, and data connections that do not
// resume the session). A client given that fingerprint is not asked; one whose
// question is refused sends nothing after the handshake.
TEST_F(FtpTls, SelfSignedCertificateAskedAndAcceptedOnce)
{
    ftptest::VsftpdServer server(base, root, &cert);
    ASSERT_NE(server.Port(), 0) << server.Error();
    MakeFile(local + "/up.bin", 3 * 1024 * 1024 + 17);
    MakeFolder(root + "/pub");
    {
        Recorder rec;
        Asker asker;
        clsFTP c("127.0.0.1", server.Port(), nullptr, 0, 20000, &Recorder::Callback, &rec);
        c.UseTls("", asker.Question());
        ASSERT_EQ(c.Connect("anonymous", ""), FtpStatus::Ok);
        ASSERT_EQ(asker.asked.size(), 1u);
        EXPECT_EQ(asker.asked[0].fingerprint, cert.fingerprint);
        EXPECT_FALSE(asker.asked[0].problem.empty());
        EXPECT_NE(asker.asked[0].subject.find("localhost"), std::string::npos) << asker.asked[0].subject;
        EXPECT_EQ(c.TrustedFingerprint(), cert.fingerprint);
        const std::vector<std::string> login = Commands(rec);
        ASSERT_GE(login.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(login.begin(), login.begin() + 4),
                  (std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER anonymous"}));

        ASSERT_EQ(c.ChangeDir("pub"), FtpStatus::Ok);
        for (bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            const std::string name = passive ? "p.bin" : "a.bin";
            ASSERT_EQ(c.Upload(local + "/up.bin", name, true, passive), FtpStatus::Ok) << Tail(rec);
            EXPECT_EQ(ReadFile(root + "/pub/" + name), ReadFile(local + "/up.bin"));
            std::vector<FtpListEntry> entries;
            ASSERT_EQ(c.ListFolder("", entries, passive), FtpStatus::Ok);
            auto found = std::find_if(entries.begin(), entries.end(), [&](const FtpListEntry& e) { return e.name == name; });
            ASSERT_NE(found, entries.end());
            EXPECT_EQ(found->size, 3 * 1024 * 1024 + 17);
            ASSERT_EQ(c.Download(name, local, "back-" + name, true, passive), FtpStatus::Ok);
            EXPECT_EQ(ReadFile(local + "/back-" + name), ReadFile(local + "/up.bin"));
        }
        EXPECT_EQ(asker.asked.size(), 1u);
        EXPECT_EQ(c.Disconnect(), FtpStatus::Ok);
    }
    {
        Recorder rec;
        Asker asker;
        clsFTP c("127.0.0.1", server.Port(), nullptr, 0, 20000, &Recorder::Callback, &rec);
        c.UseTls(cert.fingerprint, asker.Question());
        ASSERT_EQ(c.Connect("anonymous", ""), FtpStatus::Ok);
        EXPECT_TRUE(asker.asked.empty());
        c.Disconnect();
    }
    {
        Recorder rec;
        Asker asker;
        asker.answer = FtpTrust::Refuse;
        clsFTP c("127.0.0.1", server.Port(), nullptr, 0, 20000, &Recorder::Callback, &rec);
        c.UseTls("", asker.Question());
        EXPECT_EQ(c.Connect("anonymous", ""), FtpStatus::Untrusted);
        EXPECT_EQ(asker.asked.size(), 1u);
        EXPECT_EQ(Commands(rec), std::vector<std::string>{"AUTH TLS"});
        EXPECT_FALSE(c.IsConnected());
    }
}
