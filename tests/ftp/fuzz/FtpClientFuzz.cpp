// Fuzz target of the FTP client as a whole: clsFTP talks to a scripted server on
// 127.0.0.1 whose every move comes from the input, so that replies and data
// arrive in any order and in chunks of any size, on the control connection and
// on data connections of either mode. The client runs one fixed session (log in,
// PWD, CWD, LIST, a download into memory, a download into a file, an upload,
// SIZE, QUIT) with a short time-out.
//
// The input: its first byte picks passive or active mode and the size the
// download into a file is known to have, its second the progress call (counted
// from 1, 0 never) whose callback returns 0 to cancel; then records of one
// operation byte and,
// for those that carry bytes, one length byte and that many bytes:
//   0 send bytes on the control connection    1 read one command line
//   2 send a 227 naming the data listener      3 send bytes on the data connection
//   4 close the data connection                5 send length * 4 KiB on the data connection
//   6 close the control connection (the end)
// Checks: what a listing or a download into memory holds stays within the
// client's bound; a download into a file leaves the file only when it reported
// success, and never a temporary file; every result is a known code.
// Built as a libFuzzer target with -DPANTREL_FUZZ=ON (clang), and as a plain
// program that replays the seeds (tests/support/FuzzReplay.cpp) in the test suite.
#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {
constexpr int kClientTimeoutMs = 30;
constexpr int kServerWaitMs = 60;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

int ListenOn(uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0)
        std::abort();
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kServerWaitMs) > 0;
}

// Sends everything unless the peer stops reading or goes away.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kServerWaitMs) <= 0)
            return false;
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

class Server {
public:
    Server() { m_listen = ListenOn(m_port); }
    uint16_t Port() const { return m_port; }

    // Plays the records on one control connection.
    void Play(std::string_view script)
    {
        if (!Readable(m_listen))
            return;
        m_control = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        size_t at = 0;
        bool going = m_control >= 0;
        while (going && at < script.size()) {
            const int op = uint8_t(script[at++]) % 7;
            std::string_view bytes;
            if (op == 0 || op == 3 || op == 5) {
                if (at >= script.size())
                    break;
                const size_t len = uint8_t(script[at++]);
                bytes = script.substr(at, len);
                at += bytes.size();
            }
            switch (op) {
            case 0: going = SendAll(m_control, bytes.data(), bytes.size()); break;
            case 1: going = ReadLine(); break;
            case 2: going = SendPasv(); break;
            case 3: going = SendData(bytes.data(), bytes.size()); break;
            case 4: CloseFd(m_data); break;
            case 5: {
                const std::string bulk(bytes.empty() ? 0 : size_t(uint8_t(bytes[0])) * 4096, 'x');
                going = SendData(bulk.data(), bulk.size());
                break;
            }
            default: going = false; break;
            }
        }
        CloseFd(m_data);
        CloseFd(m_dataListen);
        CloseFd(m_control);
        m_buf.clear();
        m_portArg.clear();
    }

private:
    static void CloseFd(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    bool ReadLine()
    {
        for (;;) {
            size_t lf = m_buf.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buf.substr(0, lf);
                m_buf.erase(0, lf + 1);
                if (line.rfind("PORT ", 0) == 0)
                    m_portArg = line.substr(5);
                return true;
            }
            if (!Readable(m_control))
                return false;
            char buf[4096];
            ssize_t n = recv(m_control, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            m_buf.append(buf, size_t(n));
        }
    }

    bool SendPasv()
    {
        if (m_dataListen < 0)
            m_dataListen = ListenOn(m_dataPort);
        const std::string reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(m_dataPort >> 8) + "," +
                                  std::to_string(m_dataPort & 0xff) + ")\r\n";
        return SendAll(m_control, reply.data(), reply.size());
    }

    // The data connection: the one the client made to the listener (passive), or
    // one made to the port of its last PORT (active).
    bool OpenData()
    {
        if (m_data >= 0)
            return true;
        if (m_dataListen >= 0 && Readable(m_dataListen)) {
            m_data = accept4(m_dataListen, nullptr, nullptr, SOCK_CLOEXEC);
            return m_data >= 0;
        }
        unsigned h[4], p[2];
        if (std::sscanf(m_portArg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
            return false;
        m_data = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(uint16_t(((p[0] & 0xff) << 8) | (p[1] & 0xff)));
        if (connect(m_data, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            CloseFd(m_data);
            return false;
        }
        return true;
    }

    bool SendData(const char* data, size_t size)
    {
        if (!OpenData())
            return true;   // no data connection to send on: the script goes on
        if (!SendAll(m_data, data, size))
            CloseFd(m_data);
        return true;
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    int m_control = -1;
    int m_dataListen = -1;
    uint16_t m_dataPort = 0;
    int m_data = -1;
    std::string m_buf;
    std::string m_portArg;
};

// A refusal carries the server's code; a fault of the client's own carries none.
bool KnownResult(const FtpResult& r)
{
    const bool isReply = r.reply >= 100 && r.reply <= 599;
    switch (r.status) {
    case FtpStatus::Refused:
    case FtpStatus::LoginIncomplete: return isReply;
    case FtpStatus::Ok:
    case FtpStatus::NoGreeting: return r.reply == 0 || isReply;
    default: return r.reply == 0;
    }
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// Counts progress calls; the one the input names cancels.
struct Progress {
    int calls = 0;
    int cancelAt = 0;
};

int Status(int percent, int64_t bytes, const char* text, void* data)
{
    Check(text != nullptr, "a status or progress call without text");
    if (percent == -1)
        return 1;
    Check(percent >= 0 && bytes >= 0, "a progress call out of range");
    auto* progress = static_cast<Progress*>(data);
    return ++progress->calls == progress->cancelAt ? 0 : 1;
}

// The folder downloads go to, removed at exit (never destroyed before that).
const std::string& Folder()
{
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/pantrel-ftpfuzz-XXXXXX");
        if (!mkdtemp(path->data()))
            std::abort();
        std::atexit([] {
            for (const std::string& name : Names(Folder()))
                unlink((Folder() + "/" + name).c_str());
            rmdir(Folder().c_str());
        });
        return path;
    }();
    return *folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    if (size < 2)
        return 0;
    const bool passive = data[0] & 1;
    const int64_t known = (data[0] & 2) ? int64_t(data[0] >> 2) * 100 : -1;
    Progress progress;
    progress.cancelAt = data[1];
    const std::string script(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::thread play([&] { server.Play(script); });

    const std::string& folder = Folder();
    for (const std::string& name : Names(folder))
        unlink((folder + "/" + name).c_str());

    clsFTP ftp("127.0.0.1", server.Port(), nullptr, 0, kClientTimeoutMs, &Status, &progress);
    FtpResult r = ftp.Connect("u", "p");
    Check(KnownResult(r), "Connect");
    std::string text;
    Check(KnownResult(ftp.PrintDir(text)), "PrintDir");
    Check(text.find_first_of("\r\n") == std::string::npos, "a path with a line break");
    Check(KnownResult(ftp.ChangeDir("d")), "ChangeDir");
    // A transfer whose callback cancelled it reports so and ends the session.
    int before = 0;
    auto cancelled = [&](const FtpResult& result) {
        if (progress.cancelAt > before && progress.calls >= progress.cancelAt)
            Check(result == FtpStatus::Cancelled && !ftp.IsConnected(), "a transfer its callback cancelled");
        before = progress.calls;
    };
    r = ftp.List(nullptr, text, passive);
    Check(KnownResult(r) && text.size() <= clsFTP::kMaxInMemory && (r.Ok() || text.empty()), "List");
    for (const FtpListEntry& e : ParseFtpListing(text))
        Check(!e.name.empty() && e.name != "." && e.name != "..", "a listed name");
    r = ftp.DownloadBuffer(text, "m", true, passive);
    Check(KnownResult(r) && text.size() <= clsFTP::kMaxInMemory && (r.Ok() || text.empty()), "DownloadBuffer");
    cancelled(r);
    r = ftp.Download("f", folder, "f", true, passive, true, known);
    Check(KnownResult(r), "Download");
    const std::vector<std::string> left = Names(folder);
    Check(r.Ok() ? left == std::vector<std::string>{"f"} : left.empty(), "what a download leaves");
    cancelled(r);
    r = ftp.UploadBuffer("abc", 3, "u", true, passive);
    Check(KnownResult(r), "UploadBuffer");
    cancelled(r);
    int64_t n = 0;
    Check(KnownResult(ftp.Size("f", n)) && n >= -1, "Size");
    Check(KnownResult(ftp.Disconnect()), "Disconnect");
    play.join();
    return 0;
}
