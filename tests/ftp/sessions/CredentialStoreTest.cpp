// The credential store against a real Secret Service (gnome-keyring in the private
// D-Bus session of keyring-session.sh), and with no bus reachable (NoStore*).
#include "ftp/CredentialStore.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace ftp;

namespace {
// Runs the event loop until the store answers (bounded, so a hung store fails the
// test instead of hanging it).
template <class Start>
CredentialResult Await(Start start)
{
    std::optional<CredentialResult> result;
    QObject context;
    start(&context, [&result](const CredentialResult& r) { result = r; });
    QDeadlineTimer deadline(60000);
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(result.has_value()) << "the store never answered";
    return result.value_or(CredentialResult{});
}

CredentialResult Read(const std::string& session)
{
    return Await([&](QObject* c, CredentialCallback done) { ReadPassword(session, c, done); });
}
CredentialResult Write(const std::string& session, const std::string& password)
{
    return Await([&](QObject* c, CredentialCallback done) { WritePassword(session, password, c, done); });
}
CredentialResult Delete(const std::string& session)
{
    return Await([&](QObject* c, CredentialCallback done) { DeletePassword(session, c, done); });
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* state = std::getenv("PANTREL_KEYRING");
        if (!state || std::string(state) != "ready") {
            const char* why = std::getenv("PANTREL_KEYRING_WHY");
            GTEST_SKIP() << "no private keyring could be started: " << (why ? why : "not run by keyring-session.sh");
        }
    }
};

// True when some file under `folder` holds `text`.
bool AnyFileHolds(const std::string& folder, const std::string& text)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && testsupport::ReadFile(it->path()).find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST_F(CredentialStoreTest, PasswordsAreKeptPerSessionAndRemoved)
{
    const std::string home = "home", other = "my site \xc3\xbc";
    EXPECT_EQ(Read(home).status, CredentialStatus::NotFound);

    ASSERT_EQ(Write(home, "first-secret").status, CredentialStatus::Ok) << Write(home, "first-secret").error;
    ASSERT_EQ(Write(other, "other secret \xe2\x82\xac").status, CredentialStatus::Ok);
    ASSERT_EQ(Write(home, "second-secret").status, CredentialStatus::Ok); // replaces, no second entry

    CredentialResult r = Read(home);
    EXPECT_EQ(r.status, CredentialStatus::Ok);
    EXPECT_EQ(r.password, "second-secret");
    EXPECT_EQ(Read(other).password, "other secret \xe2\x82\xac");

    // The secret went to the store, not into some file of the program's home.
    EXPECT_FALSE(AnyFileHolds(testsupport::TempHome(), "second-secret"));

    EXPECT_EQ(Delete(home).status, CredentialStatus::Ok);
    EXPECT_EQ(Read(home).status, CredentialStatus::NotFound);
    EXPECT_EQ(Read(other).status, CredentialStatus::Ok); // only that session's password went
    EXPECT_EQ(Delete(home).status, CredentialStatus::Ok);  // deleting twice is no error

    // Saving an empty password removes the stored one.
    EXPECT_EQ(Write(other, "").status, CredentialStatus::Ok);
    EXPECT_EQ(Read(other).status, CredentialStatus::NotFound);
}

TEST_F(CredentialStoreTest, NoAnswerAfterTheContextIsGone)
{
    bool called = false;
    {
        QObject context;
        WritePassword("gone", "x", &context, [&called](const CredentialResult&) { called = true; });
    }
    // A later job on the same store finishes after the first one.
    EXPECT_EQ(Read("gone").status, CredentialStatus::Ok);
    EXPECT_FALSE(called);
}

TEST(NoStore, WithoutAReachableStoreNothingIsKept)
{
    if (!std::getenv("PANTREL_KEYRING"))
        GTEST_SKIP() << "run by ctest with no session bus";
    for (const CredentialResult& r : {Write("home", "secret-nowhere"), Read("home"), Delete("home")}) {
        EXPECT_EQ(r.status, CredentialStatus::Unavailable);
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_FALSE(AnyFileHolds(testsupport::TempHome(), "secret-nowhere"));
}
