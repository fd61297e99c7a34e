// clsFTP against a scripted server that misbehaves on purpose; each test checks
// the exact commands the server received.
#include "FtpPeers.h"
#include "ftp/clsFTP.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace testsupport;
using ftptest::Recorder;
using ftptest::ScriptedServer;
using Conn = ScriptedServer::Conn;
using Lines = std::vector<std::string>;

namespace {
// Lets the client read what was sent so far before the next bytes go out, so that
// they arrive in separate chunks.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

// `address` is in the comma form the reply uses. The port is split into two bytes: 50000 becomes
// 195 and 80, as 195 * 256 + 80 = 50000.
std::string PasvReply(const char* address, uint16_t port)
{
    return std::string("227 Entering Passive Mode (") + address + "," + std::to_string(port >> 8) + "," +
           std::to_string(port & 0xff) + ").\r\n";
}

// Serves one passive transfer: PASV -> 227 naming `address`, the command, its
// 150, the data, then `final`.
void ServePassive(Conn& c, const char* address, const std::string& data, const std::string& preliminary,
                  const std::string& final)
{
    c.Expect();   // PASV
    uint16_t port = 0;
    // The listener must exist before the 227 is sent, since the client may connect as soon as it
    // reads it.
    int l = c.Listen(port);
    c.Send(PasvReply(address, port));
    // The connection is taken before the command is read, which relies on the client connecting
    // first and sending LIST or RETR afterwards.
    int d = c.Accept(l);
    c.Expect();   // the transfer command
    c.Send(preliminary);
    c.SendData(d, data);
    // The end of the data is signalled by this close; FTP stream mode has no other mark for it.
    close(d);
    close(l);
    // Empty when the caller has put the final reply into `preliminary`, or means to drop the
    // control connection instead.
    if (!final.empty())
        c.Send(final);
}

std::string Folder(const char* name)
{
    std::string f = TempHome() + "/" + name;
    MakeFolder(f);
    return f;
}
} // namespace

// The greeting in pieces, cut inside its lines: one reply, both lines, 220.
TEST(FtpScripted, GreetingInChunks)
{
    ScriptedServer server([](Conn& c) {
        for (const char* piece : {"220-Welc", "ome\r\n220", " ready\r\n"}) {
            c.Send(piece);
            Pause();
        }
        c.Expect();
        c.Send("230 no password needed\r\n");
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
    EXPECT_EQ(ftp.Connect("anonymous", "guest"), FtpStatus::Ok);
    EXPECT_EQ(rec.lines.front(), "220-Welcome\r\n220 ready\r\n");
    EXPECT_EQ(ftp.Disconnect(), FtpStatus::Ok);
    EXPECT_EQ(server.Transcript(), (Lines{"USER anonymous", "FEAT", "QUIT"}));
}

// A 227 naming a foreign host: the data connection still goes to the server. The
// 150 and 226 come in one chunk; the 226 ends that transfer, not the next command.
TEST(FtpScripted, ForeignPasvAddressAndRepliesInOneChunk)
{
    ScriptedServer server([](Conn& c) {
        c.Login();
        c.Expect();   // TYPE A
        c.Send("200 ok\r\n");
        ServePassive(c, "10,9,8,7", "listing bytes", "150 here it comes\r\n226 done\r\n", "");
        c.Expect();   // PWD
        c.Send("257 \"/a \"\"quoted\"\" dir\" is current\r\n");
        c.Expect();
        c.Send("221 bye\r\n");
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
    ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
    std::string listing, pwd;
    EXPECT_EQ(ftp.List(nullptr, listing, true), FtpStatus::Ok);
    EXPECT_EQ(listing, "listing bytes");
    EXPECT_EQ(ftp.PrintDir(pwd), FtpStatus::Ok);
    EXPECT_EQ(pwd, "/a \"quoted\" dir");
    EXPECT_EQ(ftp.Disconnect(), FtpStatus::Ok);
    EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "TYPE A", "PASV", "LIST", "PWD", "QUIT"}));
}

// A 227 that cannot be read fails the transfer without sending it; the session
// goes on.
TEST(FtpScripted, MalformedPasvReply)
{
    for (const char* reply : {"227 Entering Passive Mode (127,0,0,1,4)\r\n", "227 no numbers at all\r\n",
                              "227 Entering Passive Mode (127,0,0,1,999,1)\r\n"}) {
        SCOPED_TRACE(reply);
        ScriptedServer server([reply](Conn& c) {
            c.Login();
            c.Expect();
            c.Send("200 ok\r\n");
            c.Expect();
            c.Send(reply);
            c.Expect();
            c.Send("257 \"/\"\r\n");
        });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
        ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
        std::string listing, pwd;
        EXPECT_EQ(ftp.List(nullptr, listing, true), FtpStatus::BadReply);
        EXPECT_EQ(ftp.PrintDir(pwd), FtpStatus::Ok);
        EXPECT_EQ(pwd, "/");
        ftp.Disconnect();
        EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "TYPE A", "PASV", "PWD", "QUIT"}));
    }
}

// Downloads that end early never replace the local file, never report success,
// and name the file; a complete one replaces it.
TEST(FtpScripted, DownloadsThatEndEarly)
{
    struct Case {
        const char* what;
        std::string preliminary;
        size_t bytesSent;
        std::string final;   // "" : the control connection is dropped instead
        FtpResult expected;
        bool hang = false;   // the data connection stays open and silent
        int64_t known = -1;  // the size known beforehand (a listing's)
    };
    const std::string whole(1000, 'n');
    const Case cases[] = {
        {"short file, 226", "150 Opening (1000 bytes)\r\n", 500, "226 done\r\n", {FtpStatus::Incomplete}},
        {"426 after a drop", "150 Opening\r\n", 500, "426 connection closed; transfer aborted\r\n",
         {FtpStatus::Refused, 426}},
        {"control connection dropped", "150 Opening (1000 bytes)\r\n", 500, "", {FtpStatus::ConnectionLost}},
        {"silent data connection", "150 Opening (1000 bytes)\r\n", 0, "", {FtpStatus::Timeout}, true},
        {"complete", "150 Opening (1000 bytes)\r\n", 1000, "226 done\r\n", {FtpStatus::Ok, 226}},
        {"a parenthesis before the size", "150 Opening for f (copy) (1000 bytes)\r\n", 500, "226 done\r\n",
         {FtpStatus::Incomplete}},
        {"no size announced, short of the listed size", "150 Opening\r\n", 500, "226 done\r\n",
         {FtpStatus::Incomplete}, false, 1000},
        {"no size announced, the listed size", "150 Opening\r\n", 1000, "226 done\r\n", {FtpStatus::Ok, 226}, false,
         1000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string folder = Folder("drop");
        WriteFile(folder + "/f", "old");
        // A temporary of a download whose process has ended (its pid now runs
        // with another start time) goes before the download begins.
        WriteFile(folder + "/.pantrel-" + std::to_string(getpid()) + "-1-0123456789ae.part", "cut");
        std::promise<void> clientDone;
        std::future<void> done = clientDone.get_future();
        ScriptedServer server([&](Conn& c) {
            c.Login();
            c.Expect();   // TYPE I
            c.Send("200 ok\r\n");
            if (k.hang) {
                c.Expect();   // PASV
                uint16_t port = 0;
                int l = c.Listen(port);
                c.Send(PasvReply("127,0,0,1", port));
                int d = c.Accept(l);
                c.Expect();
                c.Send(k.preliminary);
                done.wait();
                close(d);
                close(l);
                return;
            }
            ServePassive(c, "127,0,0,1", whole.substr(0, k.bytesSent), k.preliminary, k.final);
            if (k.final.empty())
                c.Close();
        });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, k.hang ? 300 : 10000, &Recorder::Callback, &rec);
        ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
        EXPECT_EQ(ftp.Download("f", folder, "f", true, true, true, k.known), k.expected);
        EXPECT_EQ(ReadFile(folder + "/f"), k.expected == FtpStatus::Ok ? whole : "old");
        EXPECT_EQ(ListNames(folder), (Lines{"f"}));   // no temporary file left
        if (k.expected != FtpStatus::Ok) {
            EXPECT_TRUE(rec.Saw(folder + "/f"));
        }
        EXPECT_EQ(ftp.IsConnected(), k.expected != FtpStatus::ConnectionLost && !k.hang);
        clientDone.set_value();
        ftp.Disconnect();
        Lines sent = server.Transcript();
        EXPECT_EQ(Lines(sent.begin(), sent.begin() + 6), (Lines{"USER u", "PASS p", "FEAT", "TYPE I", "PASV", "RETR f"}));
        std::filesystem::remove_all(folder);
    }
}

// Faults of the control connection end the session cleanly with a code of their
// own; none reads as success.
TEST(FtpScripted, ControlConnectionFaults)
{
    struct Case {
        const char* what;
        std::function<void(Conn&)> reply;   // the answer to PWD
        FtpStatus expected;
    };
    const Case cases[] = {
        {"silence", [](Conn&) {}, FtpStatus::Timeout},
        {"dropped inside the reply", [](Conn& c) { c.Send("25"); c.Close(); }, FtpStatus::ConnectionLost},
        {"closed without a reply", [](Conn& c) { c.Close(); }, FtpStatus::ConnectionLost},
        {"endless line", [](Conn& c) { c.Send("257 " + std::string(70 * 1024, 'x')); }, FtpStatus::BadReply},
        {"endless multi-line reply",
         [](Conn& c) {
             c.Send("257-start\r\n");
             std::string more;
             while (more.size() < 1100 * 1024)
                 more += "257-and on\r\n";
             c.Send(more);
         },
         FtpStatus::BadReply},
        {"not a reply", [](Conn& c) { c.Send("hello\r\n"); }, FtpStatus::BadReply},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::promise<void> clientDone;
        std::future<void> done = clientDone.get_future();
        ScriptedServer server([&](Conn& c) {
            c.Login();
            c.Expect();
            k.reply(c);
            done.wait();   // keep the connection open until the client gave up
        });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 300, &Recorder::Callback, &rec);
        ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
        std::string pwd;
        EXPECT_EQ(ftp.PrintDir(pwd), k.expected);
        EXPECT_FALSE(ftp.IsConnected());
        EXPECT_EQ(ftp.ChangeDir("next"), FtpStatus::ConnectionLost);   // nothing sent on a dead session
        clientDone.set_value();
        EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "PWD"}));
    }
}

TEST(FtpScripted, NoGreeting)
{
    std::promise<void> clientDone;
    std::future<void> done = clientDone.get_future();
    ScriptedServer server([&](Conn&) { done.wait(); });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 300, &Recorder::Callback, &rec);
    EXPECT_EQ(ftp.Connect("u", "p"), FtpStatus::NoGreeting);
    EXPECT_FALSE(ftp.IsConnected());
    clientDone.set_value();
    EXPECT_EQ(server.Transcript(), Lines{});
}

// The server's reply and the client's status stay apart: a greeting of 421 is
// "no greeting" with that reply, a 421 to a later command is that command's
// refusal, and neither reads as a fault of the client's own.
TEST(FtpScripted, ServerRepliesAndClientStatusApart)
{
    {
        ScriptedServer server([](Conn& c) { c.Send("421 too many users\r\n"); });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
        EXPECT_EQ(ftp.Connect("u", "p"), (FtpResult{FtpStatus::NoGreeting, 421}));
        EXPECT_EQ(ftp.FailureText({FtpStatus::NoGreeting, 421}), "the server is not available (421)");
    }
    ScriptedServer server([](Conn& c) {
        c.Login();
        c.Expect();
        c.Send("421 closing\r\n");
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
    EXPECT_EQ(ftp.Connect("u", "p"), (FtpResult{FtpStatus::Ok, 230}));
    const FtpResult r = ftp.ChangeDir("d");
    EXPECT_EQ(r, (FtpResult{FtpStatus::Refused, 421}));
    EXPECT_EQ(ftp.FailureText(r), "421 closing");
    EXPECT_EQ(ftp.LastReply(), 421);
}

// CR, LF or NUL in any argument: refused, and the server never sees a byte of it.
TEST(FtpScripted, LineBreaksAndNulRefused)
{
    const std::string nul("a\0DELE b", 8);
    const std::string folder = Folder("inject");
    WriteFile(folder + "/up", "x");
    ScriptedServer server([](Conn& c) { c.Login(); });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
    EXPECT_EQ(ftp.Connect("u\r\nDELE x", "p"), FtpStatus::BadArgument);
    ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
    std::string out;
    EXPECT_EQ(ftp.ChangeDir("a\r\nDELE b"), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.ChangeDir(nul), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.MakeDir("a\nDELE b"), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.RemoveDir(QByteArray(nul.data(), int(nul.size()))), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.DeleteFile("a\rb"), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.RenameFile("a", "b\r\nDELE c"), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.List("x\nDELE y", out, true), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.Upload(folder + "/up", "n\r\nDELE y", true, true), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.Download("n\nDELE y", folder, "n", true, true), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.DownloadBuffer(out, nul, true, true), FtpStatus::BadArgument);
    EXPECT_EQ(ftp.SendPass("p\r\nDELE y"), FtpStatus::BadArgument);
    ftp.Disconnect();
    EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "QUIT"}));
}

// Active mode takes one data connection, from the server's address only.
TEST(FtpScripted, ActiveAcceptsOnlyTheServer)
{
    // The intruder connects from another loopback address.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    bool canBind = bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(probe);
    if (!canBind)
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    ScriptedServer server([](Conn& c) {
        c.Login();
        std::string port = c.Expect();   // PORT h,h,h,h,p,p
        c.Send("200 ok\r\n");
        c.Expect();   // TYPE A
        c.Send("200 ok\r\n");
        c.Expect();   // LIST
        int intruder = c.ConnectTo(port.substr(5), "127.0.0.2");
        if (intruder >= 0) {
            c.SendData(intruder, "forged listing\r\n");
            close(intruder);
        }
        c.Send("150 opening\r\n");
        int d = c.ConnectTo(port.substr(5));
        c.SendData(d, "real listing\r\n");
        close(d);
        c.Send("226 done\r\n");
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
    ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
    std::string listing;
    EXPECT_EQ(ftp.List(nullptr, listing, false), FtpStatus::Ok);
    EXPECT_EQ(listing, "real listing\r\n");
    EXPECT_TRUE(rec.Saw("Refused a data connection from 127.0.0.2."));
    ftp.Disconnect();
    Lines sent = server.Transcript();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3].rfind("PORT 127,0,0,1,", 0), 0u) << sent[3];
}

// When active mode cannot work (PORT refused, the server says it cannot connect,
// or no connection comes and ABOR is answered), the client switches to passive
// mode and stays there.
TEST(FtpScripted, ActiveFallsBackToPassive)
{
    enum class Way { PortRefused, ServerCannotConnect, NoConnection };
    for (Way way : {Way::PortRefused, Way::ServerCannotConnect, Way::NoConnection}) {
        SCOPED_TRACE(int(way));
        ScriptedServer server([way](Conn& c) {
            c.Login();
            c.Expect();   // PORT
            if (way == Way::PortRefused) {
                c.Send("500 PORT not allowed\r\n");
                c.Expect();   // TYPE A
                c.Send("200 ok\r\n");
            } else {
                c.Send("200 ok\r\n");
                c.Expect();   // TYPE A
                c.Send("200 ok\r\n");
                c.Expect();   // LIST
                c.Send("150 opening\r\n");   // ... and never connects
                if (way == Way::ServerCannotConnect) {
                    c.Send("425 Can't open data connection\r\n");
                } else {
                    c.Expect();   // ABOR
                    c.Send("426 aborted\r\n226 abort done\r\n");
                }
            }
            ServePassive(c, "127,0,0,1", "one", "150 ok\r\n", "226 done\r\n");
            ServePassive(c, "127,0,0,1", "two", "150 ok\r\n", "226 done\r\n");
        });
        Recorder rec;
        // The 425 ends the wait for the data connection; no ABOR follows it.
        const uint32_t timeout = way == Way::ServerCannotConnect ? 5000 : 500;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, timeout, &Recorder::Callback, &rec);
        ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
        std::string listing;
        EXPECT_EQ(ftp.List(nullptr, listing, false), FtpStatus::Ok);
        EXPECT_EQ(listing, "one");
        EXPECT_TRUE(ftp.UsesPassive());
        EXPECT_EQ(ftp.List(nullptr, listing, false), FtpStatus::Ok);
        EXPECT_EQ(listing, "two");
        ftp.Disconnect();
        Lines sent = server.Transcript();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[3].rfind("PORT ", 0), 0u);
        sent.erase(sent.begin() + 3);
        const Lines expected = way == Way::PortRefused
            ? Lines{"USER u", "PASS p", "FEAT", "TYPE A", "PASV", "LIST", "PASV", "LIST", "QUIT"}
            : way == Way::ServerCannotConnect
            ? Lines{"USER u", "PASS p", "FEAT", "TYPE A", "LIST", "PASV", "LIST", "PASV", "LIST", "QUIT"}
            : Lines{"USER u", "PASS p", "FEAT", "TYPE A", "LIST", "ABOR", "PASV", "LIST", "PASV", "LIST", "QUIT"};
        EXPECT_EQ(sent, expected);
    }
}

// A server that stalls inside a listing costs one time-out: once the data
// connection was silent for the time-out, no second one is spent waiting for the
// final reply; the session ends (the next one reconnects).
TEST(FtpScripted, AStallCostsOneTimeOut)
{
    std::promise<void> clientDone;
    std::future<void> done = clientDone.get_future();
    ScriptedServer server([&](Conn& c) {
        c.Login();
        c.Expect();   // TYPE A
        c.Send("200 ok\r\n");
        c.Expect();   // PASV
        uint16_t port = 0;
        int l = c.Listen(port);
        c.Send(PasvReply("127,0,0,1", port));
        int d = c.Accept(l);
        c.Expect();   // LIST
        c.Send("150 here\r\n");
        c.SendData(d, "-rw-r--r-- 1 u g 3 Jan  1 12:00 a\r\n");
        char byte;
        recv(d, &byte, 1, 0);   // until the client gives up on the data connection
        c.Send("226 late\r\n");  // a client still waiting would take this
        done.wait();
        close(d);
        close(l);
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 300, &Recorder::Callback, &rec);
    ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
    std::string listing;
    EXPECT_EQ(ftp.List(nullptr, listing, true), FtpStatus::Timeout);
    EXPECT_EQ(listing, "");
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_FALSE(rec.Saw("226 late\r\n"));
    clientDone.set_value();
    EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "TYPE A", "PASV", "LIST"}));
}

// A listing or a download into memory past kMaxInMemory fails at the bound, holds
// nothing, and ends the session.
TEST(FtpScripted, WhatIsHeldInMemoryIsBounded)
{
    const std::string endless(clsFTP::kMaxInMemory + 1024 * 1024, 'x');
    for (bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "LIST" : "RETR into memory");
        ScriptedServer server([&](Conn& c) {
            c.Login();
            c.Expect();   // TYPE
            c.Send("200 ok\r\n");
            ServePassive(c, "127,0,0,1", endless, "150 here\r\n", "226 done\r\n");
        });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
        ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
        std::string out;
        EXPECT_EQ(listing ? ftp.List(nullptr, out, true) : ftp.DownloadBuffer(out, "f", true, true), FtpStatus::TooLarge);
        EXPECT_EQ(out.size(), 0u);
        EXPECT_FALSE(ftp.IsConnected());
        EXPECT_EQ(FtpResultText({FtpStatus::TooLarge}), "the server sent more than 64 MiB, more than a listing may hold");
    }
}

// "anonymous" and "ftp" without a password answer 331 with the conventional
// password; any other user without one is left at 331 for the caller to ask.
TEST(FtpScripted, LoginsWithoutAPassword)
{
    struct Case {
        const char* user;
        FtpResult expected;
        Lines sent;
    };
    const Case cases[] = {
        {"anonymous", {FtpStatus::Ok, 230}, {"USER anonymous", "PASS anonymous@", "FEAT"}},
        {"FTP", {FtpStatus::Ok, 230}, {"USER FTP", "PASS anonymous@", "FEAT"}},
        {"bob", {FtpStatus::LoginIncomplete, 331}, {"USER bob"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user);
        ScriptedServer server([](Conn& c) { c.Login(); });
        Recorder rec;
        clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 10000, &Recorder::Callback, &rec);
        EXPECT_EQ(ftp.Connect(k.user, ""), k.expected);
        EXPECT_TRUE(ftp.IsConnected());
        ftp.Disconnect();
        Lines sent = server.Transcript();
        if (!sent.empty() && sent.back() == "QUIT")
            sent.pop_back();
        EXPECT_EQ(sent, k.sent);
    }
}

// Stop from another thread ends a hung transfer at once, whatever the time-out.
TEST(FtpScripted, StopEndsAHungExchange)
{
    std::promise<void> gotRetr;
    std::promise<void> clientDone;
    std::future<void> done = clientDone.get_future();
    ScriptedServer server([&](Conn& c) {
        c.Login();
        c.Expect();
        c.Send("200 ok\r\n");
        c.Expect();   // PASV
        uint16_t port = 0;
        int l = c.Listen(port);
        c.Send(PasvReply("127,0,0,1", port));
        int d = c.Accept(l);
        c.Expect();   // RETR
        c.Send("150 opening (100 bytes)\r\n");
        gotRetr.set_value();
        done.wait();   // hangs: no data, no close
        close(d);
        close(l);
    });
    Recorder rec;
    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, 600000, &Recorder::Callback, &rec);
    ASSERT_EQ(ftp.Connect("u", "p"), FtpStatus::Ok);
    const std::string folder = Folder("stop");
    WriteFile(folder + "/f", "old");
    std::thread stopper([&] {
        gotRetr.get_future().wait();
        ftp.Stop();
    });
    EXPECT_EQ(ftp.Download("f", folder, "f", true, true), FtpStatus::Cancelled);
    stopper.join();
    clientDone.set_value();
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_EQ(ReadFile(folder + "/f"), "old");
    EXPECT_EQ(ListNames(folder), (Lines{"f"}));
    EXPECT_EQ(ftp.ChangeDir("x"), FtpStatus::Cancelled);
    EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", "FEAT", "TYPE I", "PASV", "RETR f"}));
}
