/*
 * Supplies the peers the FTP tests talk to: pyftpdlib and vsftpd as child processes, and a
 * scripted server on a thread of the test itself. It also makes a test certificate and records
 * what the client reports. The process servers publish a port only once it is known to work, and
 * otherwise leave an error text. The scripted server listens before its thread starts, serves one
 * client through a Conn, and adds each line it reads to a transcript; reading the transcript first
 * waits for the thread to end.
 */
#include "FtpPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>

namespace ftptest {
namespace {
// Bounds every wait of the scripted server, so that a client fault fails the test
// instead of hanging it.
constexpr int kServerWaitMs = 20000;

// True also when the peer has closed, since poll reports that too; the recv that follows then
// tells the difference. A timeout and a failed poll both count as not readable.
bool WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kServerWaitMs) > 0;
}
} // namespace

// Runs openssl twice, first for key and certificate, then for the fingerprint, and joins both
// files into one. The paths are filled in even on failure, so callers must look at the error text
// first.
TestCertificate MakeTestCertificate(const std::string& folder)
{
    TestCertificate made;
    made.certFile = folder + "/cert.pem";
    made.keyFile = folder + "/key.pem";
    made.pem = folder + "/both.pem";
    auto run = [&made](const QStringList& arguments, QByteArray* out) {
        QProcess tool;
        tool.start(QStringLiteral("openssl"), arguments);
        // False from the wait covers a tool that could not be started as well as one that takes
        // over a minute.
        if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
            made.error = "openssl " + arguments.join(' ').toStdString() + ": " + tool.readAllStandardError().toStdString();
            return false;
        }
        if (out)
            *out = tool.readAllStandardOutput();
        return true;
    };
    QByteArray printed;
    // The key is left without a passphrase, so a server can load it unattended. The fingerprint is
    // asked for only if the first run succeeded, because it reads the certificate made there.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout",
             QString::fromStdString(made.keyFile), "-out", QString::fromStdString(made.certFile)},
            nullptr) ||
        !run({"x509", "-noout", "-fingerprint", "-sha256", "-in", QString::fromStdString(made.certFile)}, &printed))
        return made;
    // "sha256 Fingerprint=AB:CD:..."
    made.fingerprint = printed.mid(printed.indexOf('=') + 1).trimmed().toStdString();
    // One file with the key followed by the certificate, for a server that takes both from a
    // single path.
    QFile both(QString::fromStdString(made.pem));
    QFile key(QString::fromStdString(made.keyFile)), cert(QString::fromStdString(made.certFile));
    if (!both.open(QIODevice::WriteOnly) || !key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly))
        made.error = "cannot write " + made.pem;
    else
        both.write(key.readAll() + cert.readAll());
    // The files close as the function returns, which also writes out what is still buffered.
    return made;
}

// Starts the Python server and reads its port from the first line it prints. The port is chosen on
// the server's side, so tests cannot know it beforehand.
PyFtpServer::PyFtpServer(const std::string& root, const Options& options)
{
    // Keeps warnings on standard error out of the line that carries the port.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Starts from the test's own environment, so that Python finds its modules, and adds the
    // settings for the script.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYFTPD_HOST", QString::fromStdString(options.host));
    if (!options.tlsPem.empty())
        env.insert("PYFTPD_TLS", QString::fromStdString(options.tlsPem));
    if (!options.loginLog.empty())
        env.insert("PYFTPD_LOGINS", QString::fromStdString(options.loginLog));
    env.insert("PYFTPD_MAX_CONS", QString::number(options.maxConnections));
    m_process.setProcessEnvironment(env);
    m_process.start(QStringLiteral(PANTREL_PYTHON3),
                    {QStringLiteral(FTP_TEST_DIR "/pyftpd.py"), QString::fromStdString(root)});
    if (!m_process.waitForStarted(10000)) {
        m_error = "could not start " PANTREL_PYTHON3;
        return;
    }
    // Waits for a whole line, because the digits could arrive in pieces. The loop also ends if
    // nothing comes for 20 seconds or the process stops.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
    }
    QByteArray line = m_process.readLine().trimmed();
    // Text that is not a number turns into 0, which counts as no port.
    m_port = uint16_t(line.toUInt());
    if (!m_port)
        m_error = "pyftpd.py gave no port: " + m_process.readAllStandardError().toStdString();
}

// Closes the server's standard input and gives it 5 seconds to end by itself before killing it, so
// no process outlives its test.
PyFtpServer::~PyFtpServer()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

VsftpdServer::VsftpdServer(const std::string& folder, const std::string& root, const TestCertificate* tls)
{
    // A free port: taken from the kernel, then handed to vsftpd (which cannot
    // say which port it took).
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, which lets the kernel pick a free one; getsockname then tells which.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(probe);
        m_error = "no free port";
        return;
    }
    const uint16_t port = ntohs(sa.sin_port);
    // Has to be released before vsftpd starts, or vsftpd could not bind the port itself.
    close(probe);
    // background=NO keeps vsftpd as the direct child, so that m_process can watch and stop it.
    // run_as_launching_user lets it run without root. Only anonymous logins are allowed, with root
    // as their top folder and writing switched on.
    std::string config = "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
        "anon_root=" + root + "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
        "anon_other_write_enable=YES\nanon_umask=022\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
        "vsftpd_log_file=" + folder + "/vsftpd.log\n";
    // With a certificate, login and data must both be encrypted, and a data connection has to
    // reuse the TLS session of its control connection. This is the setting that shows whether the
    // client does so.
    if (tls)
        config += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
            "require_ssl_reuse=YES\nrsa_cert_file=" + tls->certFile + "\nrsa_private_key_file=" + tls->keyFile + "\n";
    const QString configFile = QString::fromStdString(folder + "/vsftpd.conf");
    QFile file(configFile);
    // The length is compared too, so that a partly written configuration is not used.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(config)) != qint64(config.size())) {
        m_error = "cannot write " + configFile.toStdString();
        return;
    }
    // Closing writes out the buffer; vsftpd must find the complete file.
    file.close();
    m_process.start(QStringLiteral("/usr/sbin/vsftpd"), {configFile});
    if (!m_process.waitForStarted(10000)) {
        m_error = "could not start /usr/sbin/vsftpd (is vsftpd installed?)";
        return;
    }
    // Ready once it accepts a connection (it prints nothing when it is).
    for (int attempt = 0; attempt < 400 && m_process.state() == QProcess::Running; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(fd);
        if (up) {
            // Set only after a connection succeeded, so a port other than 0 means that the server
            // is ready.
            m_port = port;
            return;
        }
        // Also the pause between two tries: 400 rounds of 50 ms allow about 20 seconds.
        m_process.waitForFinished(50);   // wakes at once should vsftpd end
    }
    // Both channels are taken, since the reason may be on either.
    m_error = "vsftpd did not start: " + m_process.readAllStandardError().toStdString() +
        m_process.readAllStandardOutput().toStdString();
}

// Nothing to stop if the constructor gave up early or vsftpd has ended. Otherwise it is asked to
// terminate and killed if it has not ended after 5 seconds.
VsftpdServer::~VsftpdServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Picks the commands out of all recorded lines, in the order sent and without their line ends. A
// command ends in CRLF and starts with one of the words; server replies start with digits and so
// drop out.
std::vector<std::string> Recorder::Commands() const
{
    // A command not listed here is silently left out of the result, so a new one in the client has
    // to be added before a test can expect it.
    static const char* kWords[] = {"USER", "PASS", "ACCT", "CWD ", "CDUP", "PWD", "MKD ", "RMD ", "DELE",
                                   "RNFR", "RNTO", "TYPE", "PORT", "PASV", "LIST", "STOR", "RETR", "ABOR",
                                   "QUIT", "FEAT", "EPSV", "EPRT", "MLSD", "AUTH", "PBSZ", "PROT", "REST",
                                   "SIZE", "APPE"};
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

// Looks for the part within single lines; text spread over two recorded lines is not found.
bool Recorder::Saw(const std::string& part) const
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// The client's callback, with the recorder as its user pointer. A percent of -1 marks a line of
// text, and other values are progress, of which just the byte count is kept. The return value is
// the test's to set, so a test can choose what the client is told.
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
    // The socket listens before the constructor returns, so a client may connect at once; the
    // kernel queues it until the thread accepts.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_listen, 4);
    socklen_t len = sizeof sa;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    // Started last, as the thread uses the listening socket and the script set up before.
    m_thread = std::thread([this] { Run(); });
}

// Joins before closing, because the thread may still be waiting on the listening socket. If no
// client ever came, this lasts until the wait in Run() gives up.
ScriptedServer::~ScriptedServer()
{
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
}

// Runs on the server's thread and serves a single client. After the script the rest of the session
// is drained, so a script need not deal with QUIT itself.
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

// Blocks until the session is over, so call it after the client has disconnected. The destructor
// then finds the thread already joined.
std::vector<std::string> ScriptedServer::Transcript()
{
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transcript;
}

void ScriptedServer::Conn::Send(const std::string& bytes)
{
    // MSG_NOSIGNAL turns a client that has gone into an error return; without it SIGPIPE would end
    // the test program.
    if (m_fd >= 0)
        send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Returns the next line without its line end. An empty string can be an empty line or the end of
// input; m_eof tells which.
std::string ScriptedServer::Conn::Expect()
{
    for (;;) {
        // Buffered lines are served before the socket is read again, since one recv can bring
        // several commands or part of one. From "PWD\r\nTY" the call returns "PWD" and keeps "TY"
        // for later.
        size_t lf = m_buf.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_buf.substr(0, lf);
            m_buf.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            {
                // Recorded before the FEAT case below, so FEAT is in the transcript although the
                // script never gets to see it.
                std::lock_guard<std::mutex> lock(m_server->m_mutex);
                m_server->m_transcript.push_back(line);
            }
            // The client asks for the features after logging in; this server has none.
            if (line == "FEAT" && answerFeat) {
                // Answered here and passed over, so scripts can list their steps without counting
                // it.
                Send("502 no features here\r\n");
                continue;
            }
            return line;
        }
        // Giving up on a silent client sets m_eof alone. m_clientClosed is kept for a recv that
        // reports the end or an error, so a test can tell a closed connection from a timeout.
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

// Accepts whatever two lines arrive as user and password. A FEAT sent afterwards is answered by
// the next Expect().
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
    // Marks the connection as closed, so that later calls to Send() and Close() do nothing and
    // Expect() reports the end.
    m_fd = -1;
}

// Reads on until QUIT, the end of the connection or a timeout, and returns the lines, QUIT
// included. After QUIT it closes the connection itself.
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

// Plays one listing in active mode. The order PORT, TYPE, LIST is fixed: a client that sends
// something else gets replies that do not fit.
void ScriptedServer::Conn::ListActively(const std::string& listing)
{
    std::string port = Expect(); // PORT
    Send("200 ok\r\n");
    Expect(); // TYPE A
    Send("200 ok\r\n");
    Expect(); // LIST
    Send("150 here\r\n");
    // Drops "PORT " and keeps the six numbers.
    int data = ConnectTo(port.substr(5));
    SendData(data, listing);
    // Closing the data connection is what marks the end of the listing, so it comes before the
    // 226.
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

// The flag is captured by value, because the script runs later on the server's thread, when this
// call has long returned.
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

// Opens a listening socket for a passive data connection on a port chosen by the kernel, and hands
// that port back for the script to announce. The caller closes the socket.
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

// Gives -1 if no connection comes within the wait, so a client that never connects cannot block
// the script.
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
    // Binding to a chosen source address lets a script connect from somewhere other than the
    // control connection's address.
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

// send may take only part of the bytes, so it is repeated from where it stopped. If the client has
// closed, the rest is dropped without a report.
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
