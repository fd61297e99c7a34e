// Mount watching against a real second file system: a small tmpfs mounted and
// unmounted in a private mount namespace. The test program runs itself again
// under `unshare -rm` for the part that mounts, so nothing leaks to the machine.
#include "MonitorSupport.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"
#include "platform/NodeMonitor.h"
#include "platform/Volumes.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace platformtest;

namespace {
constexpr const char* kChildVariable = "PANTREL_MOUNT_NAMESPACE_CHILD";
constexpr const char* kChildFilter = "--gtest_filter=MountWatchInNamespace.DISABLED_*";
constexpr int kChildTimeoutMs = 120000;

dev_t Device(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}
} // namespace

TEST(MountWatch, TmpfsMountedAndUnmountedInAPrivateNamespace)
{
    const std::string unshare = FindProgram("unshare");
    if (unshare.empty())
        GTEST_SKIP() << "unshare is not installed";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(unshare),
        {"-rm", QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests", kChildFilter});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(kChildTimeoutMs));
    const QString out = QString::fromLocal8Bit(child.readAll());
    if (!out.contains("[ RUN      ]"))
        GTEST_SKIP() << "no private mount namespace here: " << out.toStdString();
    if (out.contains("[  SKIPPED ]"))
        GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Runs only in the child started above (inside the namespace).
TEST(MountWatchInNamespace, DISABLED_TmpfsMountAndUnmount)
{
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs only inside a private mount namespace";
    const std::string point = JoinPath(testsupport::MakeTempFolder("mnt"), "mount point");
    testsupport::MakeFolder(point);
    const dev_t before = Device(point);

    Recorder mounts;
    ASSERT_EQ(watch_node("", B_WATCH_MOUNT, &mounts), B_OK);
    if (::mount("pantrel-test", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const dev_t device = Device(point);
    ASSERT_NE(device, before);
    ASSERT_TRUE(WaitUntil([&] { return mounts.Has(B_DEVICE_MOUNTED, "path", point); }));
    EXPECT_EQ(Int64(*mounts.Find(B_DEVICE_MOUNTED, "path", point), "new device"), int64_t(device));
    EXPECT_TRUE(mounts.With(B_DEVICE_UNMOUNTED).empty());

    // The real table, with the blank of the mount point escaped by the kernel.
    Volume volume;
    ASSERT_TRUE(GetVolume(point, &volume));
    EXPECT_EQ(volume.fsType, "tmpfs");
    EXPECT_EQ(volume.device, device);
    EXPECT_EQ(volume.Name(), "mount point");

    // A folder watched on the volume is told when the volume goes away.
    const std::string inside = JoinPath(point, "inside");
    testsupport::MakeFolder(inside);
    Recorder folder;
    ASSERT_EQ(watch_node(inside, B_WATCH_DIRECTORY, &folder), B_OK);
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(WaitUntil([&] {
        return mounts.Has(B_DEVICE_UNMOUNTED, "path", point) && !folder.With(B_WATCHED_FOLDER_GONE).empty();
    }));
    EXPECT_EQ(Int64(*mounts.Find(B_DEVICE_UNMOUNTED, "path", point), "device"), int64_t(device));
    EXPECT_EQ(folder.With(B_WATCHED_FOLDER_GONE)[0].GetString("path"), inside);
    EXPECT_EQ(mounts.With(B_DEVICE_MOUNTED).size(), 1u);
    EXPECT_EQ(mounts.With(B_DEVICE_UNMOUNTED).size(), 1u);

    // After stop_watching nothing more arrives.
    EXPECT_EQ(stop_watching(&mounts), B_OK);
    Recorder sentinel;
    ASSERT_EQ(watch_node("", B_WATCH_MOUNT, &sentinel), B_OK);
    ASSERT_EQ(::mount("pantrel-test", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_TRUE(WaitUntil([&] { return sentinel.Has(B_DEVICE_MOUNTED, "path", point); }));
    EXPECT_EQ(mounts.With(B_DEVICE_MOUNTED).size(), 1u);
    ::umount2(point.c_str(), 0);
}
