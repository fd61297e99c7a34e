// The hand-offs to other programs, against real programs: recording scripts stand
// in for the terminal, xdg-open and executable add-ons, a real shared object for
// a loadable add-on, and /bin/sh runs the profile snippet. Everything happens in
// the temporary home.
#include "app/AboutBox.h"
#include "app/AddOns.h"
#include "app/HelpPages.h"
#include "app/ShellProfile.h"
#include "app/Terminal.h"
#include "app/TrashCommand.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"
#include "platform/Worker.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {
// Names that break anything passing them through a shell or an option parser.
const std::vector<std::string> kAwkwardNames = {"with blank", "quote'single", "quote\"double", "new\nline",
    "-leading-dash", "$(touch INJECTED)", "`touch INJECTED`", "semi;colon & amp", "back\\slash"};

// Each separator ends a part, and text after the last separator counts as one more part. With a
// comma as separator, both a,,b and a,,b, give the three parts a, an empty one and b; an empty
// string gives none. Empty arguments in a recording therefore stay visible, while the final
// terminator adds nothing.
std::vector<std::string> Split(const std::string& s, char sep = '\0')
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    if (start < s.size())
        parts.push_back(s.substr(start));
    return parts;
}

// Polls every 20 ms, because the programs under test run on after the call that started them has
// returned. The steady clock keeps the limit right when the system time is changed.
bool WaitFor(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Removes at most one character, so a name that itself ends in a newline keeps its own when the
// one added by a tool is cut off.
std::string Without(std::string s, char last)
{
    if (!s.empty() && s.back() == last)
        s.pop_back();
    return s;
}

// What a recording program saw: its arguments, working folder and FOLDER_PATH.
struct Recording {
    std::vector<std::string> argv;
    std::string cwd;
    std::string folderPath;    // "<unset>" when absent
    // A shell variable shows a single value even when the environment carries the name twice, so
    // the entries are counted separately.
    int folderPathEntries = 0; // FOLDER_PATH= entries in its environment
};

// A shell script that records how it was started into <dir>/<tag>.* and then
// creates <dir>/<tag>.done. The script's own text holds no test data.
std::string MakeRecorder(const std::string& script, const std::string& dir, const std::string& tag)
{
    const std::string rec = dir + "/" + tag;
    // The zero byte after each argument keeps blanks and newlines inside arguments apart from the
    // borders between them. The working folder comes from /proc rather than from PWD, which is
    // only an inherited variable. The .done file is made last, so once it exists the other four
    // files are complete. The path in rec stands between single quotes and must not contain one.
    WriteFile(script, "#!/bin/sh\n"
                      "rec='" + rec + "'\n"
                      ": > \"$rec.argv\"\n"
                      "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$rec.argv\"; done\n"
                      "readlink /proc/$$/cwd > \"$rec.cwd\"\n"
                      "printf '%s' \"${FOLDER_PATH-<unset>}\" > \"$rec.env\"\n"
                      "tr '\\0' '\\n' < /proc/$$/environ | grep -c '^FOLDER_PATH=' > \"$rec.count\"\n"
                      ": > \"$rec.done\"\n");
    chmod(script.c_str(), 0755);
    return rec;
}

// Call this only after WaitFor has seen the .done file; before that the recording may be half
// written.
Recording Read(const std::string& rec)
{
    Recording r;
    r.argv = Split(ReadFile(rec + ".argv"));
    // readlink ends its output with one newline. Only that one is cut, so a newline within the
    // folder's name survives the comparison.
    r.cwd = Without(ReadFile(rec + ".cwd"), '\n');
    r.folderPath = ReadFile(rec + ".env");
    r.folderPathEntries = std::atoi(ReadFile(rec + ".count").c_str());
    return r;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // A null value removes the variable for the lifetime of the object. The old value is copied
    // before the change, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        if (const char* old = std::getenv(name))
            fOld = old, fHad = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // The flag tells a variable that was set to an empty string from one that was not set at
        // all, which fOld alone cannot do.
        if (fHad)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }

private:
    std::string fName, fOld;
    bool fHad = false;
};

// Runs a program (argument vector, no shell in between) with exactly `env` and
// returns what it wrote to standard output.
std::string RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        // Both pipe ends are closed after dup2, so that the new program holds the pipe only as its
        // standard output.
        close(fds[0]);
        close(fds[1]);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // execve wants arrays of pointers that end in a null pointer. The pointers refer to the
        // strings of argv and env, which outlive the call; the casts only satisfy its signature,
        // as it does not write to them.
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        // Reached only when execve failed. The exit status is not passed on, so the caller sees a
        // program that could not be started as empty output.
        _exit(127);
    }
    // The parent must give up its writing end, or the read loop below would never reach the end of
    // the data.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    // The child is waited for only after the pipe has been drained. In the other order, a child
    // writing more than the pipe holds would block while the parent waits for it to exit.
    waitpid(pid, &status, 0);
    return out;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fWork = MakeTempFolder("shell");
        fBin = fWork + "/bin";
        MakeFolder(fBin);
        // A folder whose name holds every awkward character at once.
        fFolder = fWork + "/-pane's \"folder\" $(touch INJECTED) `x`;\nline 2";
        MakeFolder(fFolder);
    }

    // No file named INJECTED anywhere the tests could have run a command.
    void ExpectNothingInjected()
    {
        // The embedded command names a relative file, so a shell that ran it would create the file
        // in its working folder. The places searched are the work folder, the awkward folder and
        // the temporary home.
        for (const std::string& dir : {fWork, fFolder, TempHome() + "/home"})
            EXPECT_FALSE(Exists(dir + "/INJECTED")) << dir;
    }

    std::string fWork, fBin, fFolder;
};

// ------------------------------------------------------------------ profile

TEST_F(ShellTest, ProfileSnippetIsAppendedOnceAndOnlyInTheTemporaryHome)
{
    // rfind with position 0 matches only at the start, so this tests for a prefix. It comes first
    // because SetupTerminal below writes to the real value of HOME, and the assertion ends the
    // test before that can touch a user's own profile.
    ASSERT_EQ(HomeFolder().rfind(TempHome(), 0), 0u) << "HOME must be the temporary home";
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    };
    const std::string snippet = kProfileSnippet;
    // The unterminated last line needs a newline of its own first; otherwise the result would
    // begin with umask 022if and both commands would be spoiled. When the snippet is already
    // present, the lines after it must stay where they are.
    const Case cases[] = {
        {"missing profile", false, "", snippet},
        {"empty profile", true, "", snippet},
        {"own lines", true, "export EDITOR=vi\n", "export EDITOR=vi\n" + snippet},
        {"last line without newline", true, "umask 022", "umask 022\n" + snippet},
        {"snippet already there", true, "a=1\n" + snippet + "b=2\n", "a=1\n" + snippet + "b=2\n"},
    };
    for (const Case& c : cases) {
        const std::string home = MakeTempFolder("home");
        if (c.exists)
            WriteFile(home + "/.profile", c.before);
        // The second and third runs must succeed and change nothing, as the comparison after the
        // loop expects exactly one snippet.
        for (int run = 0; run < 3; ++run)
            EXPECT_EQ(InstallProfileSnippet(home), B_OK) << c.name;
        EXPECT_EQ(ReadFile(home + "/.profile"), c.after) << c.name;
    }

    // The six lines exactly, each ending in a space.
    const auto lines = Split(snippet, '\n');
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "if [ \"$FOLDER_PATH\" != \"\" ]; then ");
    EXPECT_EQ(lines[1], "    cd \"$FOLDER_PATH\" ");
    EXPECT_EQ(lines[2], "    unset -v FOLDER_PATH ");
    EXPECT_EQ(lines[3], " else ");
    EXPECT_EQ(lines[4], "    cd \"$HOME\" ");
    EXPECT_EQ(lines[5], " fi ");

    // SetupTerminal works on $HOME, which the tests point into the temporary home.
    SetupTerminal();
    SetupTerminal();
    // Equality with the bare snippet also requires that no earlier test left a profile with other
    // content in the shared temporary home.
    EXPECT_EQ(ReadFile(HomeFolder() + "/.profile"), snippet);
}

TEST_F(ShellTest, ProfileThatCannotBeOpenedIsLeftAlone)
{
    const std::string home = MakeTempFolder("home");
    // Opening a folder for writing fails even for root, which a file without write permission
    // would not guarantee.
    MakeFolder(home + "/.profile"); // a folder, not a file
    EXPECT_NE(InstallProfileSnippet(home), B_OK);
    EXPECT_NE(InstallProfileSnippet(home + "/missing"), B_OK);
    EXPECT_FALSE(Exists(home + "/missing"));
}

TEST_F(ShellTest, LoginShellChangesIntoFolderPathWithoutRunningItsName)
{
    const std::string home = MakeTempFolder("home");
    ASSERT_EQ(InstallProfileSnippet(home), B_OK);
    // The dot command reads the profile into the same shell, so its cd and unset still hold for
    // the commands that follow. The form with a single dash prints unset only when the variable is
    // absent; an empty one would show as a bare pair of brackets.
    const std::string script = ". \"$HOME/.profile\"; pwd; printf '[%s]' \"${FOLDER_PATH-unset}\"";
    const std::vector<std::string> base = {"HOME=" + home, "PATH=/usr/bin:/bin"};

    std::vector<std::string> env = base;
    env.push_back("FOLDER_PATH=" + fFolder);
    // The shell starts in fWork, which is neither expected result, so the printed folder proves
    // that the snippet changed it. The name contains a newline, yet pwd prints it unaltered and
    // adds one more at the end.
    EXPECT_EQ(RunCapture({"/bin/sh", "-c", script}, env, fWork), fFolder + "\n[unset]");
    ExpectNothingInjected();

    // Without FOLDER_PATH the shell goes home.
    EXPECT_EQ(RunCapture({"/bin/sh", "-c", script}, base, fWork), home + "\n[unset]");
}

// ------------------------------------------------------------------ terminal

TEST_F(ShellTest, TerminalStartsInTheFolderWithFolderPath)
{
    const std::string rec = MakeRecorder(fBin + "/terminal", fWork, "terminal");
    ScopedEnv terminal("TERMINAL", (fBin + "/terminal").c_str());
    ScopedEnv stale("FOLDER_PATH", "/stale/value"); // replaced, not doubled
    AlertRecorder alerts;

    ASSERT_EQ(OpenTerminal(fFolder), B_OK);
    ASSERT_TRUE(WaitFor(rec + ".done"));
    const Recording r = Read(rec);
    // The folder travels only through the working folder and the environment. An argument starting
    // with a dash or holding blanks would be open to the terminal's own reading.
    EXPECT_TRUE(r.argv.empty());
    EXPECT_EQ(r.cwd, fFolder);
    EXPECT_EQ(r.folderPath, fFolder);
    EXPECT_EQ(r.folderPathEntries, 1);
    EXPECT_EQ(alerts.Count(), 0u);
    ExpectNothingInjected();
}

TEST_F(ShellTest, TerminalFailuresAreReported)
{
    AlertRecorder alerts;
    {
        // No terminal anywhere.
        ScopedEnv terminal("TERMINAL", nullptr);
        // The search path is cut down to fBin, which is still empty here, so a terminal installed
        // on the machine cannot be found.
        ScopedEnv path("PATH", fBin.c_str());
        EXPECT_EQ(OpenTerminal(fFolder), B_ENTRY_NOT_FOUND);
    }
    {
        // A terminal, but a folder that is gone.
        MakeRecorder(fBin + "/terminal", fWork, "terminal");
        // The terminal itself is usable this time, which leaves the missing folder as the only
        // cause of failure and leads to the other alert text.
        ScopedEnv terminal("TERMINAL", (fBin + "/terminal").c_str());
        EXPECT_NE(OpenTerminal(fWork + "/gone"), B_OK);
    }
    ASSERT_EQ(alerts.Count(), 2u);
    EXPECT_EQ(alerts.Alerts()[0].title, "Hey");
    EXPECT_EQ(alerts.Alerts()[0].text, "Couldn't locate the terminal");
    EXPECT_EQ(alerts.Alerts()[0].buttons, std::vector<std::string>{"Damn!"});
    EXPECT_EQ(alerts.Alerts()[0].type, AlertType::Info);
    EXPECT_EQ(alerts.Alerts()[1].title, "Hey");
    EXPECT_EQ(alerts.Alerts()[1].text, "Couldn't launch the terminal");
    EXPECT_EQ(alerts.Alerts()[1].buttons, std::vector<std::string>{"Damn!"});
    // The recorder makes this file as its last step, so it would show up if the terminal had been
    // started after all.
    EXPECT_FALSE(Exists(fWork + "/terminal.done"));
}

// ------------------------------------------------------------------ Tracker and help

TEST_F(ShellTest, TrackerAndHelpPagesGoToTheDesktopsOpener)
{
    const std::string rec = MakeRecorder(fBin + "/xdg-open", fWork, "open");
    // fBin goes in front so that the recorder hides a real xdg-open. The rest of the path must
    // stay, because the recording script itself needs readlink, tr and grep.
    const std::string path = fBin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ScopedEnv env("PATH", path.c_str());

    ASSERT_EQ(OpenTracker(fFolder), B_OK);
    ASSERT_TRUE(WaitFor(rec + ".done"));
    EXPECT_EQ(Read(rec).argv, std::vector<std::string>{fFolder});
    // Without this, the next WaitFor would find the marker of the first run and the old arguments
    // might be read. The other files can stay, as the script truncates them when it starts.
    std::remove((rec + ".done").c_str());

    EXPECT_EQ(HelpPagePath(kHelpIndexPage), ProgramFolder() + "/Index.html");
    EXPECT_EQ(HelpPagePath(kHelpKeysPage), ProgramFolder() + "/keyboardpt.html");
    ASSERT_EQ(Help(kHelpKeysPage), B_OK);
    ASSERT_TRUE(WaitFor(rec + ".done"));
    EXPECT_EQ(Read(rec).argv, std::vector<std::string>{ProgramFolder() + "/keyboardpt.html"});
    ExpectNothingInjected();
}

TEST_F(ShellTest, HelpPagesAreCopiedBesideTheProgram)
{
    for (const char* page : {kHelpIndexFile, kHelpKeysFile}) {
        const std::string source = ReadFile(std::string(HELP_SOURCE_DIR) + "/" + page);
        // Guards the comparison below: two empty strings would be equal too, so the source must
        // first prove to have real content.
        EXPECT_NE(source.find("<title>"), std::string::npos) << page;
        EXPECT_EQ(ReadFile(std::string(HELP_COPY_DIR) + "/" + page), source) << page;
    }
    // The keyboard page names the keys of the lists.
    const std::string keys = ReadFile(std::string(HELP_SOURCE_DIR) + "/keyboardpt.html");
    for (const char* key : {"F1", "F5", "F9", "Backspace", "Insert", "Space"})
        EXPECT_NE(keys.find(key), std::string::npos) << key;
}

// ------------------------------------------------------------------ add-ons

class AddOnTest : public ShellTest {
protected:
    // The base set-up has to run first, since each path here is built from fWork or fFolder. Both
    // add-on folders lie in the work folder, so tests choose exactly which add-ons exist.
    void SetUp() override
    {
        ShellTest::SetUp();
        fSystem = fWork + "/system/Tracker";
        fUser = fWork + "/user/Tracker";
        MakeFolder(fWork + "/system");
        MakeFolder(fSystem);
        MakeFolder(fWork + "/user");
        MakeFolder(fUser);
        fFolders = {fSystem, fUser};
        fRecord = fWork + "/addon.record";
        // A loadable add-on runs within the test process and reads this variable there, which is
        // how it learns where to write its record.
        setenv("PANTREL_TEST_ADDON_RECORD", fRecord.c_str(), 1);
        for (const std::string& name : kAwkwardNames) {
            // Each awkward name becomes a real file in the awkward folder, so both halves of a
            // path are hard to pass on unchanged.
            fPaths.push_back(JoinPath(fFolder, name));
            MakeFile(fPaths.back(), 1);
        }
    }
    void TearDown() override { unsetenv("PANTREL_TEST_ADDON_RECORD"); }

    // Copies the bytes of the built test add-on, so that a test can pick its name and folder
    // freely.
    void InstallLoadable(const std::string& folder, const std::string& name)
    {
        WriteFile(JoinPath(folder, name), ReadFile(TEST_ADDON_PATH));
        chmod(JoinPath(folder, name).c_str(), 0755);
    }

    std::string fSystem, fUser, fRecord;
    std::vector<std::string> fFolders, fPaths;
};

TEST_F(AddOnTest, ListsEveryEntryOfBothFoldersSystemFirst)
{
    const std::vector<std::string> systemNames = {"MakeArchive", "b c"};
    // A hidden file, a folder, a dangling link and a name with a newline must all be listed.
    // MakeArchive is in both folders and must appear twice, as listing does not merge names.
    const std::vector<std::string> userNames = {"MakeArchive", ".hidden", "sub", "dangling", "new\nline"};
    for (const auto& n : systemNames)
        MakeFile(JoinPath(fSystem, n));
    for (const auto& n : userNames)
        if (n == "sub")
            MakeFolder(JoinPath(fUser, n));
        else if (n == "dangling")
            MakeLink(fWork + "/nowhere", JoinPath(fUser, n));
        else
            MakeFile(JoinPath(fUser, n));

    // The missing folder in the middle must be skipped without ending the list, or the user's
    // entries would be lost.
    auto entries = ListAddOns({fSystem, fWork + "/missing", fUser});
    ASSERT_EQ(entries.size(), systemNames.size() + userNames.size());
    // Takes the entries of one folder by index range and checks that each path belongs to that
    // folder. Names are sorted because the order in which a directory is read is not defined; only
    // the order of the folders is tested.
    auto names = [&](size_t from, size_t to, const std::string& folder) {
        std::vector<std::string> out;
        for (size_t i = from; i < to; ++i) {
            EXPECT_EQ(entries[i].path, JoinPath(folder, entries[i].name));
            out.push_back(entries[i].name);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // With two system names and five user names, entries 0 and 1 must come from the system folder
    // and 2 to 6 from the user's.
    EXPECT_EQ(names(0, systemNames.size(), fSystem), sorted(systemNames));
    EXPECT_EQ(names(systemNames.size(), entries.size(), fUser), sorted(userNames));

    std::string path;
    EXPECT_TRUE(FindAddOnPath(fFolders, "MakeArchive", &path));
    EXPECT_EQ(path, JoinPath(fSystem, "MakeArchive"));
    EXPECT_TRUE(FindAddOnPath(fFolders, "sub", &path));
    EXPECT_EQ(path, JoinPath(fUser, "sub"));
    EXPECT_FALSE(FindAddOnPath(fFolders, "dangling", &path)); // links are followed
    // Seen from the system folder, the last two names lead to a file that exists, and the dots
    // name existing folders. A refusal can therefore only come from the form of the name, which
    // must be a single plain path component.
    for (const char* bad : {"", ".", "..", "../system/Tracker/b c", "Tracker/b c"})
        EXPECT_FALSE(FindAddOnPath({fWork + "/system"}, bad, &path)) << bad;

    EXPECT_TRUE(ListAddOns({fWork + "/missing"}).empty());
    // The real folders: system first, then the user's in the temporary data folder.
    const auto folders = AddOnFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], SystemAddOnsFolder());
    EXPECT_EQ(folders[1], UserAddOnsFolder());
    EXPECT_EQ(folders[1].rfind(TempHome(), 0), 0u);
}

TEST_F(AddOnTest, LoadableAddOnGetsTheFolderAndEveryPathUnchanged)
{
    const std::string name = "Make 'Archive' \"now\"";
    InstallLoadable(fUser, name);
    AlertRecorder alerts;
    ASSERT_EQ(RunAddOn(fFolders, name, fFolder, fPaths), AddOnResult::Called);
    // Called synchronously: the record is there when RunAddOn returns.
    const auto fields = Split(ReadFile(fRecord));
    // Folder, count and reserved flag make three fields, then come the nine paths and the end
    // mark, 13 in all.
    ASSERT_EQ(fields.size(), 3 + fPaths.size() + 1);
    EXPECT_EQ(fields[0], fFolder);
    EXPECT_EQ(fields[1], std::to_string(fPaths.size()));
    EXPECT_EQ(fields[2], "0");
    // Skips the three leading fields and the end mark, leaving the paths in the order in which
    // they were passed.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 3, fields.end() - 1), fPaths);
    EXPECT_EQ(fields.back(), "N");
    EXPECT_EQ(alerts.Count(), 0u);

    // Run again: loaded again (the same image), called again.
    std::remove(fRecord.c_str());
    ASSERT_EQ(RunAddOn(fFolders, name, fFolder, {fPaths[0]}), AddOnResult::Called);
    // A count of 1 shows a fresh call with the new selection, since the earlier record held 9 and
    // was removed.
    EXPECT_EQ(Split(ReadFile(fRecord))[1], "1");
    ExpectNothingInjected();
}

TEST_F(AddOnTest, ExecutableAddOnsGetThePathsAsSeparateArguments)
{
    // The leading dash and the blank are in the add-on's own name here, so starting it must not go
    // through an option parser or a shell either.
    const std::string rec = MakeRecorder(JoinPath(fUser, "-script add-on"), fWork, "script");
    ASSERT_EQ(RunAddOn(fFolders, "-script add-on", fFolder, fPaths), AddOnResult::Started);
    ASSERT_TRUE(WaitFor(rec + ".done"));
    const Recording r = Read(rec);
    EXPECT_EQ(r.argv, fPaths);
    EXPECT_EQ(r.cwd, fFolder);

    // A compiled program (position-independent, so it looks like a shared object
    // but cannot be loaded) is started as a program too.
    const std::string touch = FindProgram("touch");
    ASSERT_FALSE(touch.empty());
    WriteFile(JoinPath(fSystem, "toucher"), ReadFile(touch));
    chmod(JoinPath(fSystem, "toucher").c_str(), 0755);
    // An absolute path starts with a slash, so touch takes it as a file and not as an option
    // despite the dashes in its last part.
    const std::string created = JoinPath(fFolder, "--made by\ntouch");
    ASSERT_EQ(RunAddOn(fFolders, "toucher", fFolder, {created}), AddOnResult::Started);
    // The file can only appear if the copied program really ran with its argument intact, which
    // the result Started alone would not show.
    EXPECT_TRUE(WaitFor(created));
    ExpectNothingInjected();
}

TEST_F(AddOnTest, TheSystemAddOnWinsOverTheUsersOfTheSameName)
{
    // The two add-ons differ in kind on purpose. The system one is a script and gives Started, the
    // user's is loadable and would give Called, so the result tells which was chosen.
    const std::string rec = MakeRecorder(JoinPath(fSystem, "Same"), fWork, "system");
    InstallLoadable(fUser, "Same");
    ASSERT_EQ(RunAddOn(fFolders, "Same", fFolder, fPaths), AddOnResult::Started);
    ASSERT_TRUE(WaitFor(rec + ".done"));
    // The loadable add-on would have written this record, so its absence shows that the user's one
    // was not run in addition.
    EXPECT_FALSE(Exists(fRecord));
}

TEST_F(AddOnTest, NothingSelectedWarnsAndUnusableAddOnsDoNothing)
{
    InstallLoadable(fUser, "Loadable");
    WriteFile(JoinPath(fUser, "notes.txt"), "not an add-on\n"); // neither loadable nor executable
    MakeFolder(JoinPath(fUser, "folder"));
    AlertRecorder alerts;

    EXPECT_EQ(RunAddOn(fFolders, "Loadable", fFolder, {}), AddOnResult::NothingSelected);
    EXPECT_FALSE(Exists(fRecord));
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].title, "foo");
    EXPECT_EQ(alerts.Alerts()[0].text, "Please select an item first");
    EXPECT_EQ(alerts.Alerts()[0].type, AlertType::Warning);

    // Silent whatever the selection.
    for (const auto& paths : {std::vector<std::string>{}, fPaths}) {
        EXPECT_EQ(RunAddOn(fFolders, "notes.txt", fFolder, paths), AddOnResult::NotUsable);
        EXPECT_EQ(RunAddOn(fFolders, "folder", fFolder, paths), AddOnResult::NotUsable);
        EXPECT_EQ(RunAddOn(fFolders, "absent", fFolder, paths), AddOnResult::NotFound);
    }
    EXPECT_EQ(alerts.Count(), 1u);
    EXPECT_FALSE(Exists(fRecord));
}

// ------------------------------------------------------------------ About box

TEST_F(ShellTest, AboutBox)
{
    const std::string text = AboutText();
    EXPECT_EQ(text.rfind("Pantrel v0.71\n\n", 0), 0u);
    EXPECT_NE(text.find(std::string("\n\n\nE-Mail:\t") + kAboutEmail + "\nWeb:\t\t" + kAboutWeb), std::string::npos);
    const auto lines = Split(text, '\n');
    // Title, blank line, maker, two blank lines, mail and web make seven, which also means that
    // the maker's text is a single line.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], kAboutMaker);

    AlertRecorder alerts;
    DoAboutBox();
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].title, "About Pantrel");
    EXPECT_EQ(alerts.Alerts()[0].text, text);
    EXPECT_EQ(alerts.Alerts()[0].buttons, std::vector<std::string>{"Big Deal"});
    EXPECT_EQ(alerts.Alerts()[0].type, AlertType::Info);
}

// ------------------------------------------------------------------ Trash

class TrashTest : public ShellTest {
protected:
    // A home trash with a file, a folder tree, a read-only folder and links
    // pointing out of it, each with its info record.
    void FillTrash()
    {
        fTrash = HomeTrashFolder();
        // Refuses to prepare any trash outside the temporary home, because the tests go on to
        // delete its contents for good.
        ASSERT_EQ(fTrash.rfind(TempHome(), 0), 0u) << "the trash must be the temporary home's";
        // Parents stand before their children, so each folder can be made inside the one before.
        // Some may remain from an earlier test, hence the check for existence.
        for (const std::string& dir : {UserDataFolder(), fTrash, fTrash + "/files", fTrash + "/info"})
            if (!Exists(dir))
                MakeFolder(dir, 0700);
        const std::string files = fTrash + "/files";
        MakeFile(files + "/plain file", 100);
        MakeFolder(files + "/tree");
        MakeFolder(files + "/tree/sub dir");
        MakeFile(files + "/tree/sub dir/deep\nname", 10);
        MakeFolder(files + "/read only");
        MakeFile(files + "/read only/inside", 5);
        // Done after the file inside was made, since a folder without write permission accepts no
        // new entries. It also gives up none, so for an ordinary user the emptying has to restore
        // that permission before it can delete the file.
        chmod((files + "/read only").c_str(), 0555);
        // Links out of the trash: the link goes, what it points to stays.
        fOutside = fWork + "/outside";
        MakeFolder(fOutside);
        MakeFile(fOutside + "/keep me", 7);
        MakeLink(fOutside, files + "/link to folder");
        MakeLink(fOutside + "/keep me", files + "/link to file");
        // Only the five top-level entries get an info record. What lies deeper in a tree belongs
        // to the record of its top folder.
        for (const auto& name : ListNames(files))
            WriteFile(fTrash + "/info/" + name + ".trashinfo", "[Trash Info]\nPath=/x\nDeletionDate=2026-01-01T00:00:00\n");
    }

    void ExpectEmpty()
    {
        EXPECT_TRUE(ListNames(fTrash + "/files").empty());
        EXPECT_TRUE(ListNames(fTrash + "/info").empty());
        // The links in the trash pointed at this folder and this file. Emptying that followed
        // either link would remove the file or change its 7 bytes.
        EXPECT_TRUE(Exists(fOutside + "/keep me"));
        EXPECT_EQ(ReadFile(fOutside + "/keep me").size(), 7u);
    }

    std::string fTrash, fOutside;
};

TEST_F(TrashTest, EmptyTrashDeletesEverythingForGood)
{
    FillTrash();
    EXPECT_EQ(EmptyTrashNow(), B_OK);
    ExpectEmpty();
    // An empty trash stays fine.
    EXPECT_EQ(EmptyTrashNow(), B_OK);
}

// Runs the event loop until `done` holds; false when 30 s passed first.
bool SpinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop so the deadline is checked
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > 30000)
            return false;
        // Sleeps until an event arrives instead of spinning. The 5 ms timer makes sure one does,
        // so the condition and the deadline are looked at again even when nothing else happens.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TEST_F(TrashTest, TheMenuCommandEmptiesOnAWorkerThread)
{
    FillTrash();
    // The pool's only thread is held until the test lets it go: the emptying can
    // start only after the command returned, while the GUI thread goes on.
    WorkerPool pool(1);
    std::mutex lock;
    std::condition_variable cv;
    bool go = false;
    // Occupies the single worker. Waiting with a condition also covers the case where go is set
    // before this task begins to wait, when the notification alone would be missed.
    pool.Run([&](const CancelToken&) {
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return go; });
    });
    struct Sink : Handler {
        void MessageReceived(Message*) override {}
    } sink;
    // Stays empty until the command reports back, so not finished cannot be confused with any
    // status value.
    std::optional<status_t> result;
    EmptyTrashCommand(&sink, [&](status_t status, const std::vector<std::string>&) { result = status; }, pool);

    bool loopTurned = false;
    // A timer of zero length fires as soon as the event loop turns. Once it has, the GUI thread is
    // known to be free while the trash is still full and no result has been delivered.
    QTimer::singleShot(0, [&] { loopTurned = true; });
    ASSERT_TRUE(SpinUntil([&] { return loopTurned; }));
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(ListNames(fTrash + "/files").empty()) << "emptied on the GUI thread";
    {
        // go is shared with the worker, so it changes only under the lock. The block ends before
        // the next wait, because the worker needs the lock to leave its own.
        std::lock_guard guard(lock);
        go = true;
        cv.notify_all();
    }
    ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, B_OK);
    ExpectEmpty();
}
TEST(TrashLeftovers, WhatStaysIsNamedAScreenfulAtMost)
{
    std::vector<std::string> left;
    for (int i = 0; i < 20; ++i)
        left.push_back("/home/u/.local/share/Trash/files/item" + std::to_string(i));
    // The byte 0xFF cannot occur in valid UTF-8. The text must show it as a backslash, x and FF,
    // so that the name stays recognisable.
    left[0] += "\xff"; // bytes that are not text are shown escaped
    const std::string text = LeftInTrashText(left);
    EXPECT_EQ(text.rfind("Some items could not be removed from the Trash:", 0), 0u);
    EXPECT_NE(text.find("item0\\xFF"), std::string::npos) << text;
    EXPECT_NE(text.find("item14"), std::string::npos);
    // Of the 20 items, numbers 0 to 14 are named, which makes 15 lines and leaves 20 - 15 = 5 for
    // the closing count.
    EXPECT_EQ(text.find("item15"), std::string::npos);
    EXPECT_NE(text.find("... and 5 more"), std::string::npos);
}
} // namespace
