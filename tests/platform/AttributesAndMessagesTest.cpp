// Extended attributes on the test folder's file system, and messages: typed
// fields and posting, including to handlers that are gone.
#include "MonitorSupport.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"
#include "platform/Message.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

using namespace platformtest;

// The table fixes the rule by example: valid UTF-8 is a string, also when empty or with one NUL at
// its very end, while a NUL further in or a malformed sequence makes the value raw.
TEST(Attributes, TypeOfValue)
{
    struct Case {
        std::string value;
        uint32_t type;
    };
    // Values that hold a NUL are built with an explicit length, because a plain literal stops at
    // the first NUL: "a\0b" would arrive as "a" and count as text.
    const std::vector<Case> cases = {
        {"text", B_STRING_TYPE},
        {std::string("text\0", 5), B_STRING_TYPE}, // a C string with its end
        {"", B_STRING_TYPE},
        {"caf\xc3\xa9", B_STRING_TYPE},
        {std::string("a\0b", 3), B_RAW_TYPE},
        {"\xff\xfe", B_RAW_TYPE},
        {"\xc0\xaf", B_RAW_TYPE},     // overlong
        {"\xed\xa0\x80", B_RAW_TYPE}, // surrogate
        {"\xf4\x90\x80\x80", B_RAW_TYPE}, // past U+10FFFF
        {"\xe2\x82", B_RAW_TYPE},     // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttributeTypeOf(c.value), c.type) << "value: " << c.value;
}

// The first write doubles as a probe: where the file system refuses it, the test is skipped. The
// writes after it are asserted, since by then attributes are known to work.
TEST(Attributes, RoundTripOnTheTestFolder)
{
    const std::string file = JoinPath(testsupport::MakeTempFolder("attrs"), "file");
    testsupport::WriteFile(file, "content");
    if (WriteAttribute(file, "note", "hello") != B_OK)
        GTEST_SKIP() << "the file system of " << file << " refuses user attributes";

    // A NUL in the middle and a byte that UTF-8 does not allow: code that handled the value as a C
    // string would bring back one byte instead of three.
    const std::string raw("\x01\x00\xff", 3);
    ASSERT_EQ(WriteAttribute(file, "blob", raw), B_OK);
    ASSERT_EQ(WriteAttribute(file, kTypeAttribute, "text/plain"), B_OK);

    std::string value;
    ASSERT_EQ(ReadAttribute(file, "note", &value), B_OK);
    EXPECT_EQ(value, "hello");
    ASSERT_EQ(ReadAttribute(file, "blob", &value), B_OK);
    EXPECT_EQ(value, raw);
    ASSERT_EQ(ReadAttribute(file, kTypeAttribute, &value), B_OK);
    EXPECT_EQ(value, "text/plain");

    std::vector<AttrInfo> list;
    ASSERT_EQ(ListAttributes(file, &list), B_OK);
    // Gives a pointer into the list, or null when the name is absent, so the checks do not depend
    // on the order of the listing. The pointers hold only while the list is left alone.
    auto find = [&](const std::string& name) {
        auto it = std::find_if(list.begin(), list.end(), [&](const AttrInfo& a) { return a.name == name; });
        return it == list.end() ? nullptr : &*it;
    };
    ASSERT_NE(find("note"), nullptr);
    EXPECT_EQ(find("note")->type, B_STRING_TYPE);
    // The five bytes of "hello", with no terminating NUL counted.
    EXPECT_EQ(find("note")->size, 5);
    ASSERT_NE(find("blob"), nullptr);
    EXPECT_EQ(find("blob")->type, B_RAW_TYPE);
    ASSERT_NE(find(kTypeAttribute), nullptr) << "user.mime_type is listed under its program name";
    EXPECT_EQ(find("mime_type"), nullptr);

    EXPECT_EQ(RemoveAttribute(file, "note"), B_OK);
    // A missing attribute gives the same status whether it is read or removed, so the second
    // removal below is an error and not a silent success.
    EXPECT_EQ(ReadAttribute(file, "note", &value), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(RemoveAttribute(file, "note"), B_ENTRY_NOT_FOUND);
    // The path leads through a regular file as if it were a folder, which must stay
    // distinguishable from an attribute that is merely absent.
    EXPECT_EQ(ReadAttribute(JoinPath(file, "missing"), "note", &value), B_NOT_A_DIRECTORY);
}

TEST(Messages, TypedRepeatableFields)
{
    Message m(FourCC('T', 'E', 'S', 'T'));
    // The first character lands in the highest byte: T, E, S, T are 0x54, 0x45, 0x53, 0x54.
    EXPECT_EQ(m.what, 0x54455354u);
    EXPECT_EQ(B_NODE_MONITOR, 0x4E444D4Eu);
    // Adding twice under one name makes one field with two values, at index 0 and 1, in the order
    // they were added.
    m.AddString("name", std::string("a\0b", 3));
    m.AddString("name", "second");
    m.AddInt32("count", -7);
    // Bit 40 lies beyond 32 bits, so a value cut to an int32 on its way would come back as 0.
    m.AddInt64("node", int64_t(1) << 40);
    m.AddBool("flag", true);
    entry_ref ref;
    ref.path = "/x/y";
    ref.name = "y";
    m.AddRef("refs", ref);

    std::string s;
    ASSERT_TRUE(m.FindString("name", &s, 1));
    EXPECT_EQ(s, "second");
    ASSERT_TRUE(m.FindString("name", &s));
    EXPECT_EQ(s, std::string("a\0b", 3));
    EXPECT_FALSE(m.FindString("name", &s, 2));
    EXPECT_FALSE(m.FindString("name", &s, -1));
    EXPECT_EQ(m.CountValues("name"), 2);

    // Preset so that the check after the failed look-up can show that the output was left
    // untouched.
    int32_t i32 = 99;
    EXPECT_FALSE(m.FindInt32("node", &i32)) << "an int64 field is no int32";
    EXPECT_EQ(i32, 99);
    int64_t i64 = 0;
    ASSERT_TRUE(m.FindInt64("node", &i64));
    EXPECT_EQ(i64, int64_t(1) << 40);
    EXPECT_EQ(m.GetInt32("count"), -7);
    EXPECT_EQ(m.GetInt32("missing", 5), 5);
    entry_ref back;
    ASSERT_TRUE(m.FindRef("refs", &back));
    EXPECT_EQ(back, ref);

    // The copy must own its fields: replacing folds its two names into one and removing drops its
    // count, while the original keeps both.
    Message copy = m;
    copy.ReplaceString("name", "only");
    EXPECT_EQ(copy.CountValues("name"), 1);
    EXPECT_EQ(m.CountValues("name"), 2);
    copy.RemoveField("count");
    EXPECT_FALSE(copy.HasField("count"));
    EXPECT_TRUE(m.HasField("count"));
}

// Reading a request of many entries one by one costs the fields before the
// one named for each value, never the values before it (a marked folder of
// 100,000 files is read in one pass, not in 100,000 passes).
TEST(Messages, ValuesOfALongFieldAreFoundByIndexWithoutWalkingTheOthers)
{
    constexpr int kRefs = 100000;
    Message m(B_SIMPLE_DATA);
    m.AddString("From", "/x");
    for (int i = 0; i < kRefs; ++i) {
        entry_ref ref;
        ref.path = "/x/" + std::to_string(i);
        m.AddRef("refs", ref);
        m.AddInt32("sizes", i); // interleaved with another repeated field
    }
    m.AddString("TypeOfCopy", "Copy");
    // Read after the fields are added, so that only the look-ups count. The counter belongs to the
    // thread and is not reset, hence the difference taken at the end.
    const uint64_t before = Message::FieldsComparedOnThisThread();
    entry_ref ref;
    int read = 0;
    // The loop ends at the first index without a value; the check of the number read catches an
    // end that came too early.
    for (int i = 0; m.FindRef("refs", &ref, i); ++i) {
        ASSERT_EQ(ref.path, "/x/" + std::to_string(i));
        int32_t size = -1;
        ASSERT_TRUE(m.FindInt32("sizes", &size, i));
        ASSERT_EQ(size, i);
        ++read;
    }
    EXPECT_EQ(read, kRefs);
    EXPECT_EQ(m.CountValues("refs"), kRefs);
    EXPECT_EQ(m.GetString("TypeOfCopy"), "Copy");
    // Four fields, so at most four names compared per look-up.
    const uint64_t compared = Message::FieldsComparedOnThisThread() - before;
    // The loop makes 100,001 look-ups of refs, the last one failing, and 100,000 of sizes; the
    // count and the string add two. The bound allows 200,004 look-ups of four names, 800,016
    // comparisons, where walking the values would take billions.
    EXPECT_LE(compared, uint64_t(4) * (2 * kRefs + 4));
}

namespace {
// Counts the messages it gets and remembers the thread they came on.
class ThreadRecorder : public Handler {
public:
    explicit ThreadRecorder(int* count) : fCount(count) {}
    void MessageReceived(Message* m) override
    {
        ++*fCount;
        thread = QThread::currentThread();
        what = m->what;
    }
    QThread* thread = nullptr;
    uint32_t what = 0;

private:
    // Lives in the test and not in the handler, so it can still be read after the handler is
    // destroyed.
    int* fCount;
};
} // namespace

TEST(Messages, PostedFromAnyThreadArriveOnTheGuiThread)
{
    int count = 0;
    ThreadRecorder r(&count);
    // The message is posted on the worker but waits for an event loop; none runs here until
    // WaitUntil below drives it on the test's own thread.
    QThread* worker = QThread::create([&] { PostMessage(&r, Message(B_SIMPLE_DATA)); });
    worker->start();
    ASSERT_TRUE(worker->wait(kWaitMs));
    // The caller owns a thread made by create, and a QThread may be deleted only once it has
    // finished, hence the wait before.
    delete worker;
    ASSERT_TRUE(WaitUntil([&] { return count == 1; }));
    EXPECT_EQ(r.thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(r.what, B_SIMPLE_DATA);
}

TEST(Messages, PostedToAHandlerThatIsGoneAreDropped)
{
    int goneCount = 0, newcomerCount = 0, sentinelCount = 0;
    // Raw storage lets the test choose when a handler ends and build the next one at the very same
    // address.
    alignas(ThreadRecorder) unsigned char buffer[sizeof(ThreadRecorder)];
    auto* gone = new (buffer) ThreadRecorder(&goneCount);
    PostMessage(gone, Message(B_SIMPLE_DATA));
    gone->~ThreadRecorder();
    PostMessage(gone, Message(B_SIMPLE_DATA)); // after its end
    // A newcomer at the same address is not the addressee of the first message.
    auto* newcomer = new (buffer) ThreadRecorder(&newcomerCount);
    // Posted after the messages to the old address. The test relies on delivery in posting order:
    // once this one arrives, the earlier ones have been dealt with.
    ThreadRecorder sentinel(&sentinelCount);
    PostMessage(&sentinel, Message(B_SIMPLE_DATA));
    PostMessage(nullptr, Message(B_SIMPLE_DATA));
    ASSERT_TRUE(WaitUntil([&] { return sentinelCount == 1; }));
    EXPECT_EQ(goneCount, 0);
    EXPECT_EQ(newcomerCount, 0);
    // The buffer knows nothing of the object in it, so its destructor is called by hand.
    newcomer->~ThreadRecorder();
}
