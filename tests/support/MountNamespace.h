// Runs one test function of the running Qt Test program again in a child under
// `unshare -rm`, where the function may mount file systems of its own (FUSE
// mounts that never answer, say) without touching the machine's mounts.
#pragma once
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace testsupport {

// Set in the child's environment: the test function runs its case there.
constexpr const char* kMountNamespaceChild = "PANTREL_HUNG_MOUNT_CHILD";

inline bool InMountNamespaceChild()
{
    return qEnvironmentVariableIsSet(kMountNamespaceChild);
}

// In the test process: runs `testClass::function` in the child and checks how
// it went. A child that does not end within `timeoutMs` means the case hung; a
// machine without private mount namespaces, or a child that skipped, skips.
inline void RunInMountNamespace(const char* testClass, const char* function, int timeoutMs)
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        QSKIP("unshare is not installed");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kMountNamespaceChild, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare, {"-rm", QCoreApplication::applicationFilePath(), function});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(timeoutMs);
    const QString out = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(ended, qPrintable("the window hung on the mount:\n" + out));
    const QString prefix = QString("PASS   : ") + testClass + "::";
    if (!out.contains(prefix + "initTestCase()"))
        QSKIP(qPrintable("no private mount namespace here: " + out));
    if (out.contains("SKIP   :"))
        QSKIP(qPrintable(out));
    QVERIFY2(child.exitCode() == 0 && out.contains(prefix + function + "()"), qPrintable(out));
}

} // namespace testsupport
