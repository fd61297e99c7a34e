// The key map's lines: which keys they give, and which lines are refused and why.
#include "settings/KeyMap.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {
// Gives a key map whole files of lines and single edits, and checks the resulting keys, the
// reasons for refusals and the text written back. Sample supplies a fresh map of four commands,
// one of which has no default key, and Key turns a command's key into plain text for comparing.
// The first test puts each file of a table through Apply on its own map. The second makes its
// SetKey calls in order on one map, then sends the outcome through FileText and Apply, and through
// Save and Load.
KeyMap Sample()
{
    return KeyMap({{"Open", QKeySequence("Ctrl+O")}, {"Rename", QKeySequence("Ctrl+E")},
        {"Multi-Rename\u2026", QKeySequence("Ctrl+M")}, {"Undo Multi-Rename", QKeySequence()}});
}

// PortableText spells keys the same way on each platform and in each language, so the results can
// be compared with literals. A command without a key gives "".
std::string Key(const KeyMap& map, const char* name)
{
    return map.KeyFor(name).toString(QKeySequence::PortableText).toStdString();
}

// One file and what should be left after it: the keys of three commands, where "" means no key,
// and the problems reported.
struct Case {
    const char* what;
    std::string file;
    const char* open;
    const char* rename;
    const char* multiRename;
    std::vector<std::string> refusedBecause; // a piece of each problem, in order
};
} // namespace

TEST(KeyMapTest, LinesGiveKeysOrAreRefused)
{
    // The line would be valid but for its length: 13 characters of text and then kMaxKeyMapLine
    // spaces put it 13 over the limit.
    const std::string longLine = "Open = Ctrl+J" + std::string(kMaxKeyMapLine, ' ');
    const std::vector<Case> cases = {
        {"no lines", "", "Ctrl+O", "Ctrl+E", "Ctrl+M", {}},
        {"a key of one's own", "Multi-Rename\u2026 = Ctrl+Shift+M\n", "Ctrl+O", "Ctrl+E", "Ctrl+Shift+M", {}},
        {"three dots, spaces, comments, CRLF", "# mine\n\n  Multi-Rename...=Ctrl+Shift+M \r\n", "Ctrl+O", "Ctrl+E",
            "Ctrl+Shift+M", {}},
        {"a two-press sequence", "Undo Multi-Rename = Ctrl+K, Ctrl+U\nOpen = F3", "F3", "Ctrl+E", "Ctrl+M", {}},
        {"an empty sequence takes the key away", "Open =\n", "", "Ctrl+E", "Ctrl+M", {}},
        {"two commands swap keys", "Open = Ctrl+E\nRename = Ctrl+O\n", "Ctrl+E", "Ctrl+O", "Ctrl+M", {}},
        {"a freed default key can be taken", "Open =\nRename = Ctrl+O\n", "", "Ctrl+O", "Ctrl+M", {}},
        {"unknown command", "Opne = Ctrl+J\nOpen = Ctrl+J\n", "Ctrl+J", "Ctrl+E", "Ctrl+M",
            {"Line 1: there is no command \"Opne\""}},
        {"unparsable keys", "Open = Ctrl+Flurb\nRename = ???+Q\n", "Ctrl+O", "Ctrl+E", "Ctrl+M",
            {"Line 1: \"Ctrl+Flurb\" is not a key sequence", "Line 2:"}},
        {"a typing key", "Open = A\nRename = Shift+B\n", "Ctrl+O", "Ctrl+E", "Ctrl+M",
            {"Line 1: \"A\" would take a key used for typing", "Line 2:"}},
        {"no equals sign", "Open Ctrl+J\n", "Ctrl+O", "Ctrl+E", "Ctrl+M", {"Line 1: is not"}},
        {"clash with another command's default", "Open = Ctrl+M\n", "Ctrl+O", "Ctrl+E", "Ctrl+M",
            {"Line 1: \"Ctrl+M\" is already the key of \"Multi-Rename\u2026\""}},
        {"two lines give one key: the first keeps it", "Open = Ctrl+J\nRename = Ctrl+J\n", "Ctrl+J", "Ctrl+E",
            "Ctrl+M", {"Line 2: \"Ctrl+J\" is already the key of \"Open\""}},
        {"a refused line brings back a default that clashes", "Open = Ctrl+E\nRename = Ctrl+Flurb\n", "Ctrl+O",
            "Ctrl+E", "Ctrl+M", {"Line 1: \"Ctrl+E\" is already the key of \"Rename\"", "Line 2:"}},
        {"a command named twice", "Open = Ctrl+J\nOpen = Ctrl+K\n", "Ctrl+J", "Ctrl+E", "Ctrl+M",
            {"Line 2: \"Open\" was given a key on line 1 already"}},
        {"an overlong line and a NUL", longLine + "\nRename = Ctrl+\0J\n"s, "Ctrl+O", "Ctrl+E", "Ctrl+M",
            {"Line 1: is longer than", "Line 2: holds a NUL byte"}},
        {"more than four presses", "Open = F1, F2, F3, F4, F5\n", "Ctrl+O", "Ctrl+E", "Ctrl+M",
            {"more than four key presses"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyMap map = Sample();
        map.Apply(c.file);
        EXPECT_EQ(Key(map, "Open"), c.open);
        EXPECT_EQ(Key(map, "Rename"), c.rename);
        EXPECT_EQ(Key(map, "Multi-Rename\u2026"), c.multiRename);
        const std::vector<std::string> problems = map.Problems();
        // Has to stop the test on a mismatch, because the loop below uses the index of a problem
        // to read refusedBecause.
        ASSERT_EQ(problems.size(), c.refusedBecause.size());
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_NE(problems[i].find(c.refusedBecause[i]), std::string::npos) << problems[i];
        EXPECT_EQ(map.ProblemText().empty(), problems.empty());
    }
}

// The Keys page's edits: a key is given only when no other command has it and it
// is not a typing key; the file written holds just the changed keys, so a later
// version's new commands keep their defaults, and it reads back to the same keys.
TEST(KeyMapTest, EditedKeysAreCheckedAndWrittenAsChanges)
{
    struct Edit {
        const char* name;
        const char* key;
        bool given;
        const char* because; // a piece of the refusal
    };
    // The order matters, as each edit meets the keys left by those before it. Open is refused
    // Ctrl+E while Rename has it, gets it once Rename is emptied, and from then on Rename is
    // refused its own default.
    const std::vector<Edit> edits = {
        {"Open", "Ctrl+E", false, "is already the key of \"Rename\""},
        {"Open", "A", false, "used for typing"},
        {"Opne", "Ctrl+J", false, "no command \"Opne\""},
        {"Rename", "", true, ""},               // Ctrl+E is free now
        {"Open", "Ctrl+E", true, ""},
        {"Undo Multi-Rename", "Ctrl+K, Ctrl+U", true, ""},
        {"Multi-Rename\u2026", "Ctrl+M", true, ""}, // its own default: no line
        {"Rename", "Ctrl+E", false, "is already the key of \"Open\""},
    };
    // Made once, outside the loop, so that the edits build on each other.
    KeyMap map = Sample();
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string(e.name) + " = " + e.key);
        std::string why;
        // Read before the edit, to show that a refusal leaves the key as it was.
        const std::string before = Key(map, e.name);
        EXPECT_EQ(map.SetKey(e.name, QKeySequence(e.key), &why), e.given);
        if (e.given) {
            // The expected text goes through QKeySequence as well, so both sides are spelled
            // alike.
            EXPECT_EQ(Key(map, e.name), QKeySequence(e.key).toString(QKeySequence::PortableText).toStdString());
        } else {
            EXPECT_NE(why.find(e.because), std::string::npos) << why;
            EXPECT_EQ(Key(map, e.name), before);
        }
    }
    const std::string text = map.FileText();
    EXPECT_NE(text.find("Open = Ctrl+E\n"), std::string::npos) << text;
    // An emptied key is written as a line with nothing after the equals sign. Without that line
    // Rename would get its default Ctrl+E back on reading and clash with Open.
    EXPECT_NE(text.find("Rename = \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Undo Multi-Rename = Ctrl+K, Ctrl+U\n"), std::string::npos) << text;
    // The ellipsis in the search text keeps the line of "Undo Multi-Rename" from matching.
    EXPECT_EQ(text.find("Multi-Rename\u2026 ="), std::string::npos) << text;

    // Read by a version with one more command, whose default stays.
    KeyMap later({{"Open", QKeySequence("Ctrl+O")}, {"Rename", QKeySequence("Ctrl+E")},
        {"Multi-Rename\u2026", QKeySequence("Ctrl+M")}, {"Undo Multi-Rename", QKeySequence()},
        {"Compare Panes", QKeySequence("Ctrl+J")}});
    // The text holds no line for "Compare Panes", so that command must keep Ctrl+J, while the
    // three changed keys replace their defaults.
    later.Apply(text);
    EXPECT_TRUE(later.Problems().empty()) << later.ProblemText();
    EXPECT_EQ(Key(later, "Open"), "Ctrl+E");
    EXPECT_EQ(Key(later, "Rename"), "");
    EXPECT_EQ(Key(later, "Undo Multi-Rename"), "Ctrl+K, Ctrl+U");
    EXPECT_EQ(Key(later, "Multi-Rename\u2026"), "Ctrl+M");
    EXPECT_EQ(Key(later, "Compare Panes"), "Ctrl+J");

    // Saved as the user's file and loaded again.
    std::string error;
    // Without a saved file the comparison below would have nothing to read, so a failure ends the
    // test here.
    ASSERT_TRUE(map.Save(&error)) << error;
    KeyMap loaded = Sample();
    loaded.Load();
    EXPECT_TRUE(loaded.Problems().empty()) << loaded.ProblemText();
    // Compares with the edited map and not with literals: all four commands, changed or not, must
    // survive the trip through the file.
    for (const char* name : {"Open", "Rename", "Multi-Rename\u2026", "Undo Multi-Rename"})
        EXPECT_EQ(Key(loaded, name), Key(map, name)) << name;
}
