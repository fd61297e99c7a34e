// The peers of the FTP tests: a real server (pyftpdlib, pyftpd.py) and a scripted
// server of our own for hostile behaviour, both on 127.0.0.1 at a free port.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

namespace ftptest {

// A throw-away self-signed certificate for "localhost" (key and certificate in
// one PEM file, and apart), made with the openssl tool in `folder`.
struct TestCertificate {
    std::string pem;          // key and certificate
    std::string certFile, keyFile;
    std::string fingerprint;  // SHA-256, "AB:CD:..." as FtpCertificate gives it
    std::string error;        // why it could not be made
};
TestCertificate MakeTestCertificate(const std::string& folder);

// pyftpdlib serving `root` to "user" / "secret". Stopped when destroyed.
class PyFtpServer {
public:
    struct Options {
        std::string host = "127.0.0.1";   // "::1" for IPv6
        std::string tlsPem;               // FTP over TLS required when set
        std::string loginLog;             // a line per login goes there when set
        int maxConnections = 0;           // from one address at once; 0 no limit
    };
    explicit PyFtpServer(const std::string& root) : PyFtpServer(root, Options()) {}
    PyFtpServer(const std::string& root, const Options& options);
    ~PyFtpServer();
    uint16_t Port() const { return m_port; }   // 0 when it did not start
    std::string Error() const { return m_error; }

private:
    QProcess m_process;
    uint16_t m_port = 0;
    std::string m_error;
};

// vsftpd (a throw-away configuration in `folder`, run as the user running the
// test) serving `root` to anonymous logins with uploads allowed; with a
// certificate, FTP over TLS is required for the login and the data, and data
// connections must resume the control connection's TLS session (vsftpd's
// require_ssl_reuse). Stopped when destroyed.
class VsftpdServer {
public:
    VsftpdServer(const std::string& folder, const std::string& root, const TestCertificate* tls);
    ~VsftpdServer();
    uint16_t Port() const { return m_port; }   // 0 when it did not start
    std::string Error() const { return m_error; }

private:
    QProcess m_process;
    uint16_t m_port = 0;
    std::string m_error;
};

// Status lines and progress calls a client reported, for a clsFTP callback.
struct Recorder {
    std::vector<std::string> lines;       // every status line as reported
    std::vector<int64_t> progressBytes;
    int returnValue = 1;
    // The command lines the client reported sending (CRLF stripped), in order.
    std::vector<std::string> Commands() const;
    bool Saw(const std::string& part) const;
    static int Callback(int percent, int64_t bytes, const char* text, void* self);
};

// One control connection, served by a script on the server's own thread. Every
// line the client sends is recorded (CRLF stripped) in the transcript.
class ScriptedServer {
public:
    class Conn {
    public:
        // FEAT is answered "502" by Expect itself (recorded, not returned) unless
        // a script turns this off to answer it.
        bool answerFeat = true;
        void Send(const std::string& bytes);                // on the control connection
        std::string Expect();                               // the next line ("" at end)
        void Login();                                       // 220, USER -> 331, PASS -> 230
        void Close();                                       // the control connection
        // Passive: a data listener; its port, and the connection the client made.
        int Listen(uint16_t& port, const char* address = "127.0.0.1");
        int Accept(int listenFd);
        // Active: connect to "h1,h2,h3,h4,p1,p2" from the given local address.
        int ConnectTo(const std::string& portArg, const char* fromAddress = "127.0.0.1");
        void SendData(int fd, const std::string& bytes);
        std::string Drain();   // reads until the client closes; answers QUIT with 221
        // Whether the control connection ended because the client closed it (not
        // because the server's own wait ran out).
        bool ClientClosed() const { return m_clientClosed; }
        // An active listing: PORT and TYPE A answered 200, LIST answered 150, then
        // `listing` sent over a connection to the client's port, then 226.
        void ListActively(const std::string& listing);
        // The end of a session: QUIT answered with 221, or (when the server is
        // silent) QUIT read and never answered until the client closes.
        void EndSession(bool answersQuit);

    private:
        friend class ScriptedServer;
        ScriptedServer* m_server = nullptr;
        int m_fd = -1;
        bool m_eof = false;
        bool m_clientClosed = false;
        std::string m_buf;
    };
    using Script = std::function<void(Conn&)>;
    // A session that lists one file: login, PWD answered "/", an active listing
    // of only.txt, then EndSession(answersQuit).
    static Script OneFileThenEnd(bool answersQuit);

    explicit ScriptedServer(Script script);
    ~ScriptedServer();   // waits for the script (it ends when the client closes)
    uint16_t Port() const { return m_port; }
    // Waits for the script to end, then gives every line received.
    std::vector<std::string> Transcript();

private:
    void Run();

    Script m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_transcript;
};

} // namespace ftptest
