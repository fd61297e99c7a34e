// Every test process runs in a fresh temporary folder: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR point into it, so no test can touch the
// real home, settings, .profile or Trash. The folder is removed at exit.
#pragma once
#include <string>

namespace testsupport {
// Creates the folder and sets the environment (idempotent); returns its path.
const std::string& InstallTempHome();
// The temporary home ("" before InstallTempHome).
const std::string& TempHome();
// A new empty folder inside the temporary home.
std::string MakeTempFolder(const std::string& prefix = "dir");
} // namespace testsupport

// main() for a Qt Test class: temp home first, then a QApplication.
#define PANTREL_QTEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        testsupport::InstallTempHome();                                                                                \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
