// A request routed between lists comes back as it was sent: every kind that
// travels, with its entries, names, archive and server, and with the marks of a
// drop; a message that carries no request gives none.
#include "fileops/TransferRequest.h"
#include "platform/MessageCodes.h"

#include <gtest/gtest.h>

namespace {
// Builds a ref from the text alone, so the paths need not exist on disk. Device and directory are
// fixed numbers that must survive the trip like the rest.
entry_ref Ref(const std::string& path)
{
    entry_ref ref;
    ref.path = path;
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
    // name.
    ref.name = path.substr(path.rfind('/') + 1);
    ref.device = 7;
    ref.directory = 42;
    return ref;
}

// Compares field by field and in order: the same entries in another order do not count as the
// same.
bool SameRefs(const std::vector<entry_ref>& a, const std::vector<entry_ref>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].name != b[i].name || a[i].device != b[i].device
            || a[i].directory != b[i].directory)
            return false;
    return true;
}
} // namespace

TEST(TransferRequest, RoutedKindsComeBackWhole)
{
    // The line break inside one value would show a message format that splits its fields at line
    // ends.
    TransferEndpoint server{"work", "ftp.example.org", 2121, "anna", "pa\nss", "/pub/in"};
    server.tls = true;
    server.certificate = "AB:CD:EF";
    auto entries = [](TransferKind kind) {
        TransferRequest r;
        r.kind = kind;
        // A space and a byte that is not valid UTF-8: paths are plain bytes and must arrive
        // without being converted.
        r.entries = {Ref("/home/a/b c"), Ref("/home/a/\xff")};
        r.source = "/home/a";
        return r;
    };
    std::vector<TransferRequest> cases;
    for (TransferKind kind : {TransferKind::Copy, TransferKind::Move, TransferKind::Link, TransferKind::Delete,
             TransferKind::Pack})
        cases.push_back(entries(kind));
    // Differs from the first case only in the mark of the drop, so the two together show that the
    // mark is carried both set and unset.
    TransferRequest dropped = entries(TransferKind::Copy);
    dropped.dragged = true;
    cases.push_back(dropped);
    TransferRequest upload = entries(TransferKind::Upload);
    upload.endpoint = server;
    cases.push_back(upload);
    // Carries no entries: what to unpack is named by files and folders relative to `archiveFolder`
    // inside the archive.
    TransferRequest unpack;
    unpack.kind = TransferKind::Unpack;
    unpack.source = "/home/a/x.zip/dir/";
    unpack.archive = "/home/a/x.zip";
    unpack.archiveFolder = "dir/";
    unpack.files = {"one", "two"};
    unpack.folders = {"sub"};
    cases.push_back(unpack);
    TransferRequest download;
    download.kind = TransferKind::Download;
    download.source = "ftp://ftp.example.org:2121/pub/in";
    download.endpoint = server;
    // Clears the copy in this request only; `server` and the upload keep theirs, so both a filled
    // and an empty session make the trip.
    download.endpoint->session.clear(); // a download names its server, not the session
    download.files = {"f"};
    download.folders = {"d1", "d2"};
    cases.push_back(download);

    for (const TransferRequest& sent : cases) {
        // The whole trip in one line: the request is packed into a message and read back from
        // nothing but that message.
        const std::optional<TransferRequest> got = TransferRequest::FromMessage(sent.ToMessage());
        ASSERT_TRUE(got.has_value()) << int(sent.kind);
        EXPECT_EQ(got->kind, sent.kind);
        EXPECT_TRUE(SameRefs(got->entries, sent.entries)) << int(sent.kind);
        EXPECT_EQ(got->source, sent.source);
        EXPECT_EQ(got->archive, sent.archive);
        EXPECT_EQ(got->archiveFolder, sent.archiveFolder);
        EXPECT_EQ(got->files, sent.files);
        EXPECT_EQ(got->folders, sent.folders);
        EXPECT_EQ(got->dragged, sent.dragged);
        // Must stop the test on a mismatch, because the block below reads both endpoints.
        ASSERT_EQ(got->endpoint.has_value(), sent.endpoint.has_value()) << int(sent.kind);
        if (sent.endpoint) {
            EXPECT_EQ(got->endpoint->session, sent.endpoint->session);
            EXPECT_EQ(got->endpoint->host, sent.endpoint->host);
            EXPECT_EQ(got->endpoint->port, sent.endpoint->port);
            EXPECT_EQ(got->endpoint->user, sent.endpoint->user);
            EXPECT_EQ(got->endpoint->password, sent.endpoint->password);
            EXPECT_EQ(got->endpoint->folder, sent.endpoint->folder);
            EXPECT_EQ(got->endpoint->tls, sent.endpoint->tls);
            EXPECT_EQ(got->endpoint->certificate, sent.endpoint->certificate);
        }
    }
}

TEST(TransferRequest, MessagesWithoutARequestGiveNone)
{
    // Only the kind changes from round to round; the entries stay empty, and for these kinds that
    // alone makes FromMessage return nothing.
    TransferRequest empty;
    for (TransferKind kind : {TransferKind::Copy, TransferKind::Move, TransferKind::Delete, TransferKind::Pack}) {
        empty.kind = kind;
        EXPECT_FALSE(TransferRequest::FromMessage(empty.ToMessage())) << int(kind); // no entries
    }
    // Messages of other kinds reach the same reader and have to be turned down by their code.
    EXPECT_FALSE(TransferRequest::FromMessage(Message(ID_XFER_PAUSE)));
    EXPECT_FALSE(TransferRequest::FromMessage(Message(B_QUIT_REQUESTED)));
}
