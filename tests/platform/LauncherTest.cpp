// Starting programs: arguments arrive byte for byte, the working folder and added
// environment variables are the ones asked for, and missing programs are reported.
#include "MonitorSupport.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace platformtest;

namespace {
// Writes its working folder, $PANTREL_TEST_VALUE and its arguments, each ended by
// a NUL byte, to $PANTREL_TEST_OUT; the rename makes the file appear complete.
constexpr const char* kScript = "#!/bin/sh\n"
                                "printf '%s\\0' \"$PWD\" \"$PANTREL_TEST_VALUE\" \"$@\" > \"$PANTREL_TEST_OUT.part\"\n"
                                "mv \"$PANTREL_TEST_OUT.part\" \"$PANTREL_TEST_OUT\"\n";

// Cuts the text after each NUL, so two NULs in a row give an empty field: "a\0\0b\0" becomes "a",
// "", "b". Whatever follows the last NUL is dropped, which loses nothing here because the script
// ends every field with one.
std::vector<std::string> SplitAtNul(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}
} // namespace

TEST(Launcher, ArgumentsFolderAndEnvironmentArriveUnchanged)
{
    const std::string dir = testsupport::MakeTempFolder("launch");
    // The blank in the script's own name checks that the program path, too, is passed on as one
    // piece.
    const std::string script = JoinPath(dir, "report args.sh");
    testsupport::WriteFile(script, kScript);
    // The kernel refuses to execute a file without an execute bit, even one with a valid "#!"
    // line.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string work = JoinPath(dir, "work folder");
    testsupport::MakeFolder(work);
    const std::string out = JoinPath(dir, "argv.out");

    // Each of these would change if it passed through a shell or were joined and split at blanks.
    // The last one is not valid UTF-8; its literal is in two parts because the b of "bytes" is a
    // hex digit and would otherwise join the \xff escape.
    const std::vector<std::string> args = {"with blank", "it's \"quoted\"", "line one\nline two", "-n", "--help", "",
        "$HOME `id` ;|&", "*", "bad\xff" "bytes"};
    LaunchRequest request;
    request.program = script;
    request.arguments = args;
    request.workingFolder = work;
    // Only the first '=' of an environment entry separates name from value, so the one inside the
    // value has to survive.
    request.environment = {{"PANTREL_TEST_OUT", out}, {"PANTREL_TEST_VALUE", "value with = and blank"}};
    ASSERT_EQ(Launch(request), B_OK);
    // Launch does not hand back the script's output, so the test waits for the renamed file, which
    // is complete once it exists.
    ASSERT_TRUE(WaitUntil([&] { return testsupport::Exists(out); }));

    // Fields come in the order the script prints them: folder, variable, then the nine arguments,
    // eleven in all.
    std::vector<std::string> expected = {work, "value with = and blank"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(SplitAtNul(testsupport::ReadFile(out)), expected);
}

TEST(Launcher, ReplacesAnInheritedVariable)
{
    const std::string dir = testsupport::MakeTempFolder("launch");
    const std::string script = JoinPath(dir, "s.sh");
    testsupport::WriteFile(script, kScript);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string out = JoinPath(dir, "out");
    ::setenv("PANTREL_TEST_VALUE", "inherited", 1);
    LaunchRequest request;
    request.program = script;
    request.environment = {{"PANTREL_TEST_OUT", out}, {"PANTREL_TEST_VALUE", "replaced"}};
    // The status is kept and checked only after unsetenv, because a failing ASSERT leaves the test
    // at once and the variable would stay set for later tests.
    const status_t status = Launch(request);
    ::unsetenv("PANTREL_TEST_VALUE");
    ASSERT_EQ(status, B_OK);
    ASSERT_TRUE(WaitUntil([&] { return testsupport::Exists(out); }));
    const auto fields = SplitAtNul(testsupport::ReadFile(out));
    // Guards fields[1]. Without arguments the script prints just two fields, the folder and the
    // variable.
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[1], "replaced");
}

TEST(Launcher, MissingProgramOrFolderIsReported)
{
    const std::string dir = testsupport::MakeTempFolder("launch");
    // The braces fill program, arguments, working folder and environment in that order. A bare
    // name and a full path are both tried, since they are found in different ways.
    EXPECT_EQ(Launch({"pantrel-no-such-program-anywhere", {}, {}, {}}), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(Launch({JoinPath(dir, "missing"), {}, {}, {}}), B_ENTRY_NOT_FOUND);
    const std::string notExecutable = JoinPath(dir, "plain.txt");
    testsupport::WriteFile(notExecutable, "not a program");
    // Only failure is required here; the exact error code is left open.
    EXPECT_NE(Launch({notExecutable, {}, {}, {}}), B_OK);
    // The program exists in this case, so the error can only be about the folder.
    EXPECT_EQ(Launch({"true", {}, JoinPath(dir, "no folder"), {}}), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(FindProgram("sh").empty(), false);
    EXPECT_EQ(FindProgram("pantrel-no-such-program-anywhere"), "");
}

TEST(Launcher, ProgramStartsWithDefaultSignals)
{
    // An ignored SIGPIPE (usual in network code) must not reach started programs.
    const std::string dir = testsupport::MakeTempFolder("launch");
    const std::string out = JoinPath(dir, "status");
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across fork and exec, unlike a handler, which exec resets.
    // The old action is saved so that it can be put back.
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    // With "sh -c" the first argument after the command text becomes $0, so the output path needs
    // no quoting inside that text. grep reports its own mask, which it inherits from the shell.
    const status_t status = Launch({"sh", {"-c", "grep '^SigIgn:' /proc/self/status > \"$0.part\" && mv \"$0.part\" \"$0\"", out}, {}, {}});
    // Restored before the first check that could leave the test early.
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(status, B_OK);
    ASSERT_TRUE(WaitUntil([&] { return testsupport::Exists(out); }));
    const std::string line = testsupport::ReadFile(out); // "SigIgn:\t<hex mask>\n"
    // The number starts after the tab, and stoull stops at the newline. Bit n - 1 stands for
    // signal n: SIGPIPE is 13 on Linux, so an ignored one would show as 0x1000.
    const unsigned long long mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}
