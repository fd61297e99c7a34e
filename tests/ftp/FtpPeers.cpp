#include "FtpPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>

namespace ftptest {
namespace {
// Bounds every wait of the scripted server, so that a client fault fails the test
// instead of hanging it.
constexpr int kServerWaitMs = 20000;

bool WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kServerWaitMs) > 0;
}
} // namespace

PyFtpServer::PyFtpServer(const std::string& root)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(PANTREL_PYTHON3),
                    {QStringLiteral(FTP_TEST_DIR "/pyftpd.py"), QString::fromStdString(root)});
    if (!m_process.waitForStarted(10000)) {
        m_error = "could not start " PANTREL_PYTHON3;
        return;
    }
    while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
    }
    QByteArray line = m_process.readLine().trimmed();
    m_port = uint16_t(line.toUInt());
    if (!m_port)
        m_error = "pyftpd.py gave no port: " + m_process.readAllStandardError().toStdString();
}

PyFtpServer::~PyFtpServer()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::vector<std::string> Recorder::Commands() const
{
    static const char* kWords[] = {"USER", "PASS", "ACCT", "CWD ", "CDUP", "PWD", "MKD ", "RMD ", "DELE",
                                   "RNFR", "RNTO", "TYPE", "PORT", "PASV", "LIST", "STOR", "RETR", "ABOR",
                                   "QUIT"};
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.size() < 2 || l.compare(l.size() - 2, 2, "\r\n") != 0)
            continue;
        for (const char* w : kWords) {
            if (l.rfind(w, 0) == 0) {
                out.push_back(l.substr(0, l.size() - 2));
                break;
            }
        }
    }
    return out;
}

bool Recorder::Saw(const std::string& part) const
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

int Recorder::Callback(int percent, int64_t bytes, const char* text, void* self)
{
    auto* r = static_cast<Recorder*>(self);
    if (percent == -1)
        r->lines.emplace_back(text);
    else
        r->progressBytes.push_back(bytes);
    return r->returnValue;
}

// ---- scripted server ----------------------------------------------------------

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script))
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_listen, 4);
    socklen_t len = sizeof sa;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
}

void ScriptedServer::Run()
{
    if (!WaitReadable(m_listen))
        return;
    Conn conn;
    conn.m_server = this;
    conn.m_fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    m_script(conn);
    conn.Drain();
    conn.Close();
}

std::vector<std::string> ScriptedServer::Transcript()
{
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transcript;
}

void ScriptedServer::Conn::Send(const std::string& bytes)
{
    if (m_fd >= 0)
        send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string ScriptedServer::Conn::Expect()
{
    for (;;) {
        size_t lf = m_buf.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_buf.substr(0, lf);
            m_buf.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::lock_guard<std::mutex> lock(m_server->m_mutex);
            m_server->m_transcript.push_back(line);
            return line;
        }
        if (m_fd < 0 || !WaitReadable(m_fd)) {
            m_eof = true;
            return "";
        }
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_eof = true;
            m_clientClosed = true;
            return "";
        }
        m_buf.append(buf, size_t(n));
    }
}

void ScriptedServer::Conn::Login()
{
    Send("220 scripted ready\r\n");
    Expect();
    Send("331 password please\r\n");
    Expect();
    Send("230 logged in\r\n");
}

void ScriptedServer::Conn::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

std::string ScriptedServer::Conn::Drain()
{
    std::string all;
    while (!m_eof) {
        std::string line = Expect();
        if (!m_eof)
            all += line + "\n";
        if (line == "QUIT") {
            Send("221 bye\r\n");
            Close();
            break;
        }
    }
    return all;
}

void ScriptedServer::Conn::ListActively(const std::string& listing)
{
    std::string port = Expect(); // PORT
    Send("200 ok\r\n");
    Expect(); // TYPE A
    Send("200 ok\r\n");
    Expect(); // LIST
    Send("150 here\r\n");
    int data = ConnectTo(port.substr(5));
    SendData(data, listing);
    close(data);
    Send("226 done\r\n");
}

void ScriptedServer::Conn::EndSession(bool answersQuit)
{
    if (answersQuit) {
        Drain();
    } else {
        Expect(); // QUIT, never answered
        Expect(); // the client closes
    }
}

ScriptedServer::Script ScriptedServer::OneFileThenEnd(bool answersQuit)
{
    return [answersQuit](Conn& c) {
        c.Login();
        c.Expect(); // PWD
        c.Send("257 \"/\" is here\r\n");
        c.ListActively("-rw-r--r-- 1 u g 3 Jan  1 12:00 only.txt\r\n");
        c.EndSession(answersQuit);
    };
}

int ScriptedServer::Conn::Listen(uint16_t& port, const char* address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

int ScriptedServer::Conn::Accept(int listenFd)
{
    if (!WaitReadable(listenFd))
        return -1;
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int ScriptedServer::Conn::ConnectTo(const std::string& portArg, const char* fromAddress)
{
    unsigned h[4], p[2];
    if (std::sscanf(portArg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress, &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]);
    sa.sin_port = htons(uint16_t(p[0] * 256 + p[1]));
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void ScriptedServer::Conn::SendData(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace ftptest
