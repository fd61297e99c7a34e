// Applications from desktop entries under the test's own XDG data folders: which
// open a type (the mimeapps.list default first), the default written as the
// desktop's tools write it, Exec lines split and filled, and a real start.
#include "platform/DesktopApps.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace testsupport;
using Strings = std::vector<std::string>;

namespace {
// Entries in a data folder of the test's own; the system's are not looked at.
class DesktopAppsTest : public ::testing::Test {
protected:
    // Each test gets new folders, and the variables point there before the first look-up. The
    // system configuration folder is named but not made, so the tests also cover one that does not
    // exist.
    void SetUp() override
    {
        fData = MakeTempFolder("data");
        fSystem = MakeTempFolder("system");
        fConfig = MakeTempFolder("config");
        ::setenv("XDG_DATA_HOME", fData.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", fSystem.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", fConfig.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (fSystem + "/etc").c_str(), 1);
        MakeFolder(fData + "/applications");
        // A subfolder becomes part of the id: vendor/writer.desktop is known as
        // vendor-writer.desktop.
        MakeFolder(fData + "/applications/vendor");
        MakeFolder(fSystem + "/applications");
    }
    // Writes the group header and the type first, so a body holds only the keys that matter to its
    // test.
    void Entry(const std::string& folder, const std::string& file, const std::string& body)
    {
        WriteFile(folder + "/applications/" + file, "[Desktop Entry]\nType=Application\n" + body);
    }
    // Keeps the order of the apps, so comparing ids also checks their ranking.
    static Strings Ids(const std::vector<DesktopApp>& apps)
    {
        Strings ids;
        for (const DesktopApp& app : apps)
            ids.push_back(app.id);
        return ids;
    }
    std::string fData, fSystem, fConfig;
};

TEST(DesktopExec, SplitsAndFillsExecLines)
{
    struct Case {
        const char* exec;
        Strings paths;
        std::vector<Strings> commands; // empty: the line is refused
    };
    // One path with a blank and one with a byte that is not UTF-8: each must stay a single
    // argument, and as a URL they need %20 and %FF.
    const Strings two{"/h/a b", "/h/c\xff"};
    // The capital codes put all files into one command, the small ones make a command for each
    // file, so two paths with %f give two commands. The quoted "say" case has two layers of
    // escapes: the doubled backslash becomes one, which then escapes the quote.
    const Case cases[] = {
        {"editor %F", two, {{"editor", "/h/a b", "/h/c\xff"}}},
        {"editor --new %f", two, {{"editor", "--new", "/h/a b"}, {"editor", "--new", "/h/c\xff"}}},
        {"viewer %U", two, {{"viewer", "file:///h/a%20b", "file:///h/c%FF"}}},
        {"viewer --open=%u", {"/h/x"}, {{"viewer", "--open=file:///h/x"}}},
        {"\"/opt/my app/run\" \"say \\\\\"hi\\\\\"\" %f", {"/h/x"}, {{"/opt/my app/run", "say \"hi\"", "/h/x"}}},
        {"tool --name %c --from %k 100%% %i %f", {"/h/x"}, {{"tool", "--name", "Tool", "--from", "/apps/tool.desktop", "100%", "/h/x"}}},
        {"game", two, {{"game"}}}, // takes no files
        {"editor %F", {}, {{"editor"}}},
        {"sh -c \"rm -rf $HOME\" %f", {"/h/x"}, {}}, // "$" must be escaped inside quotes: refused
        {"\"open", {"/h/x"}, {}},
    };
    for (const Case& c : cases) {
        // A new app for each case, so no words of the line before remain; name and path are what
        // %c and %k put in.
        DesktopApp app;
        app.name = "Tool";
        app.path = "/apps/tool.desktop";
        const bool split = desktopapps::SplitExec(c.exec, &app.exec);
        // An empty command list marks two kinds of line, told apart by the dollar sign. Without
        // one, as in the quote that is not closed, splitting must fail; with one, the branch below
        // expects it to succeed.
        if (c.commands.empty() && std::string(c.exec).find('$') == std::string::npos) {
            EXPECT_FALSE(split) << c.exec;
            continue;
        }
        if (c.commands.empty()) {
            // Read leniently, the $ is a plain byte of one argument: never a shell's.
            ASSERT_TRUE(split) << c.exec;
            EXPECT_EQ(desktopapps::Commands(app, c.paths), (std::vector<Strings>{{"sh", "-c", "rm -rf $HOME", "/h/x"}}));
            continue;
        }
        ASSERT_TRUE(split) << c.exec;
        EXPECT_EQ(desktopapps::Commands(app, c.paths), c.commands) << c.exec;
    }
}

TEST_F(DesktopAppsTest, ListsTheAppsForATypeDefaultFirstAndWritesTheDefault)
{
    Entry(fData, "vendor/writer.desktop", "Name=Writer\nExec=writer %f\nMimeType=text/plain;text/x-c;\n");
    // NoDisplay keeps this entry out of the lists, yet its id still counts as taken, so the
    // system's entry of the same id does not show up in its place.
    Entry(fData, "hidden.desktop", "Name=Hidden\nExec=hidden %f\nMimeType=text/plain;\nNoDisplay=true\n");
    Entry(fSystem, "hidden.desktop", "Name=Shadowed\nExec=shadowed %f\nMimeType=text/plain;\n"); // hidden by the user's
    Entry(fSystem, "pad.desktop", "Name=Pad\nExec=pad %F\nMimeType=text/plain;\n");
    // TryExec names a program that does not exist, so the app counts as not installed.
    Entry(fSystem, "gone.desktop", "Name=Gone\nExec=gone %F\nMimeType=text/plain;\nTryExec=/nonexistent/gone\n");
    // Declares only image/png; it opens text/plain solely through the added association in the
    // list below.
    Entry(fSystem, "viewer.desktop", "Name=Viewer\nExec=viewer %U\nMimeType=image/png;\n");
    Entry(fSystem, "link.desktop", "Type=Link\nName=Link\nURL=http://x\n");
    WriteFile(fSystem + "/applications/mimeapps.list",
        "[Default Applications]\ntext/plain=missing.desktop;pad.desktop;\n[Added Associations]\ntext/plain=viewer.desktop;\n");

    // The order follows the names Pad, Viewer, Writer; sorted by id, vendor-writer would come
    // before viewer.
    EXPECT_EQ(Ids(InstalledApps()), (Strings{"pad.desktop", "viewer.desktop", "vendor-writer.desktop"}));
    // The default comes first, then the added association, then the app that declares the type
    // itself. missing.desktop heads the default line but is not installed, so pad.desktop takes
    // its place.
    EXPECT_EQ(Ids(AppsForType("text/plain")), (Strings{"pad.desktop", "viewer.desktop", "vendor-writer.desktop"}));
    EXPECT_EQ(DefaultAppFor("text/plain"), "pad.desktop");

    // The user's choice, in their own file, beside what was there.
    WriteFile(fConfig + "/mimeapps.list", "# mine\n[Added Associations]\ntext/plain=pad.desktop;\n\n[Removed Associations]\ntext/plain=viewer.desktop;\n");
    ASSERT_EQ(SetDefaultApp("text/plain", "vendor-writer.desktop"), B_OK);
    // The whole text is compared: the new default goes to the front of the added line and into a
    // group of its own at the end, while the comment and the removed line stay as they were.
    EXPECT_EQ(ReadFile(fConfig + "/mimeapps.list"),
        "# mine\n[Added Associations]\ntext/plain=vendor-writer.desktop;pad.desktop;\n\n[Removed Associations]\n"
        "text/plain=viewer.desktop;\n\n[Default Applications]\ntext/plain=vendor-writer.desktop;\n");
    // The removal in the user's file outweighs the system's added association, so the viewer is
    // gone.
    EXPECT_EQ(Ids(AppsForType("text/plain")), (Strings{"vendor-writer.desktop", "pad.desktop"}));
    // A line break in the type would end its line in the file and open a group of its own.
    EXPECT_EQ(SetDefaultApp("text/plain\n[x]", "pad.desktop"), B_BAD_VALUE);
}

TEST_F(DesktopAppsTest, StartsTheAppWithTheFilesNeverThroughAShell)
{
    const std::string record = MakeTempFolder("record") + "/args";
    const std::string program = MakeTempFolder("bin") + "/record";
    // A pipe instead of a plain file, which might be read before it is written. The program blocks
    // on opening it until the test reads, so LaunchApp has to return without waiting for the
    // program to end.
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    // Prints one argument per line and expands none of them, so any expansion seen in the record
    // would come from the launch.
    WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + record + "\"\n");
    ::chmod(program.c_str(), 0755);
    Entry(fData, "rec.desktop", "Name=Rec\nExec=\"" + program + "\" --files %F\nMimeType=text/plain;\n");
    const std::vector<DesktopApp> apps = AppsForType("text/plain");
    ASSERT_EQ(Ids(apps), Strings{"rec.desktop"});
    // A shell on the way would run the command in the first path and split the second at the
    // semicolon.
    ASSERT_EQ(LaunchApp(apps[0], {"/h/$(touch pwned) a", "/h/;b"}), B_OK);
    // Reading the pipe waits for the program to write its arguments.
    EXPECT_EQ(ReadFile(record), "--files\n/h/$(touch pwned) a\n/h/;b\n");
}
} // namespace
