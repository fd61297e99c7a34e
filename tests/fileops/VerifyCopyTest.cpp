// Verify after copy: with the setting on, a copy is read back and compared
// with its source read again; a source that reads otherwise the second time (a
// FUSE file system whose files change with every opening) leaves no copy and a
// problem that names it. With the setting off the same copy goes through.
#include "fileops/LocalTransfer.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {
bool Mounted(const std::string& point)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line))
        if (line.find(" " + point + " ") != std::string::npos)
            return true;
    return false;
}

// The flaky file system, mounted for the test's life.
class FlakyMount {
public:
    explicit FlakyMount(const std::string& point) : fPoint(point)
    {
        fPid = fork();
        if (fPid == 0) {
            execl("/usr/bin/python3", "python3", FLAKYFS_SCRIPT, point.c_str(), (char*)nullptr);
            _exit(127);
        }
        // Until the mount shows, or the file system gave up.
        for (int i = 0; i < 400 && !Mounted(point); ++i) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) {
                fPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~FlakyMount()
    {
        if (fPid > 0) {
            if (::system(("umount -l '" + fPoint + "' 2>/dev/null || fusermount3 -u -z '" + fPoint + "' 2>/dev/null").c_str()) != 0) {}
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    bool Up() const { return fPid > 0 && Mounted(fPoint); }

private:
    std::string fPoint;
    pid_t fPid = -1;
};
} // namespace

TEST(VerifyCopyTest, ACopyThatDiffersFromItsSourceIsNotKept)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || ::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0)
        GTEST_SKIP() << "no FUSE here (/dev/fuse or python3-fusepy missing)";
    const std::string point = MakeTempFolder("flaky");
    FlakyMount mount(point);
    if (!mount.Up())
        GTEST_SKIP() << "the FUSE file system could not be mounted here";
    const std::string steady = MakeTempFolder("steady");
    MakeFile(steady + "/fine.bin", 3 << 20);

    for (const bool verify : {true, false}) {
        ASSERT_TRUE(SetPref(keys::VerifyAfterCopy, verify ? "1" : "0"));
        const std::string dest = MakeTempFolder("verified");
        TransferJob job;
        RunLocalTransfer({RefOfPath(point + "/small.bin"), RefOfPath(point + "/big.bin"), RefOfPath(steady + "/fine.bin")}, dest,
                         TransferKind::Copy, &job);
        const std::vector<TransferProblem> problems = job.TakeProblems();
        EXPECT_EQ(ReadFile(dest + "/fine.bin"), ReadFile(steady + "/fine.bin"));
        if (verify) {
            EXPECT_EQ(ListNames(dest), std::vector<std::string>{"fine.bin"}) << "no copy that differs, no temporary";
            ASSERT_EQ(problems.size(), 2u);
            for (const TransferProblem& problem : problems)
                EXPECT_NE(problem.text.find("does not match its source"), std::string::npos) << problem.text;
        } else {
            EXPECT_EQ(ListNames(dest), (std::vector<std::string>{"big.bin", "fine.bin", "small.bin"}));
            EXPECT_TRUE(problems.empty());
        }
    }
}
