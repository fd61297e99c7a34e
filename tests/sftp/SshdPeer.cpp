/*
 * Runs a real sshd on a loopback port for the tests, together with the keys, known_hosts line,
 * agent and scripted answers that a login needs. The SshdPeer constructor writes keys and
 * configuration into a temporary folder, starts the server and waits until its log says that it
 * listens; the destructor stops it. Run() carries the calls to command line tools such as
 * ssh-keygen. Failures are not thrown: the constructor leaves a text in fError and fPort at 0.
 * When run as root, sshd gets a private mount namespace where one can be made, and password logins
 * depend on that.
 */
#include "sftp/SshdPeer.h"

#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace sftptest {

namespace {
QStringList Args(const std::vector<std::string>& args)
{
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    return list;
}

// Binding to port 0 lets the kernel choose, and getsockname() tells what it chose. The socket is
// closed before sshd binds, so another process can take the port in between; the constructor
// therefore tries several times. 0 means that no port was found.
uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The mode is set after writing and does not depend on the umask. The default keeps the files
// private to the owner.
void Write(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}
} // namespace

// Returns the program's exit code, or -1 if it did not start, ran longer than two minutes or
// crashed. Error output is merged into `out`, so a caller that parses it must look for its own
// marker.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), Args(args));
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return -1;
    if (out)
        *out = p.readAll().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Old files are removed first, because ssh-keygen asks before it overwrites a key and nobody is
// there to answer.
bool MakeKey(const std::string& path, const std::string& passphrase)
{
    ::unlink(path.c_str());
    ::unlink((path + ".pub").c_str());
    return Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", passphrase, "-C", "pantrel-test", "-f", path}) == 0;
}

std::string FingerprintOf(const std::string& publicKeyFile)
{
    std::string out;
    if (Run("ssh-keygen", {"-l", "-E", "sha256", "-f", publicKeyFile}, &out) != 0)
        return {};
    std::istringstream words(out);
    std::string bits, fingerprint;
    // ssh-keygen -l prints the key's bits, the fingerprint and then the comment; the second word
    // is wanted, in the form "SHA256:...".
    words >> bits >> fingerprint;
    return fingerprint;
}

std::string SshdPeer::User()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
}

// Root is needed for sshd to check passwords of the shadow file, and the namespace lets a test
// file take that file's place. Running "true" in a new namespace shows whether one can be made
// here at all.
bool SshdPeer::CanServePasswords()
{
    return ::getuid() == 0 && Run("unshare", {"-m", "true"}) == 0;
}

SshdPeer::SshdPeer(Options options)
{
    fDir = testsupport::MakeTempFolder("sshd");
    const std::string hostKey = fDir + "/host_key";
    if (!MakeKey(hostKey)) {
        fError = "ssh-keygen could not make a host key";
        return;
    }
    fHostKey = Trimmed(Slurp(hostKey + ".pub"));
    // "ssh-ed25519 KEY comment" becomes "ssh-ed25519 KEY", the form KnownHostsLine() puts behind
    // the host.
    fHostKey = fHostKey.substr(0, fHostKey.rfind(' ')); // without the comment
    fFingerprint = FingerprintOf(hostKey + ".pub");
    std::string keys;
    for (const std::string& key : options.authorizedKeys)
        keys += Slurp(key);
    Write(fDir + "/authorized_keys", keys);
    // As root, sshd needs /run/sshd: a private mount namespace gives it one (and a
    // throw-away home); where none can be made (a chroot), the machine's own is
    // used, made empty as the ssh service makes it at boot when nothing made it.
    const bool root = ::getuid() == 0 && Run("unshare", {"-m", "true"}) == 0;
    if (::getuid() == 0 && !root && ::access("/run/sshd", F_OK) != 0 && ::mkdir("/run/sshd", 0755) != 0) {
        fError = std::string("sshd needs /run/sshd, which could not be made: ") + std::strerror(errno);
        return;
    }
    if (!options.password.empty() && !CanServePasswords()) {
        fError = "password logins need sshd run as root in a private mount namespace";
        return;
    }
    const std::string sshd = "/usr/sbin/sshd";
    if (::access(sshd.c_str(), X_OK) != 0) {
        fError = "sshd is not installed (openssh-server)";
        return;
    }
    // Up to five tries, each with a fresh port and a new configuration, until fPort is set. A
    // failed try leaves its log in fError.
    for (int attempt = 0; attempt < 5 && !fPort; ++attempt) {
        const uint16_t port = FreePort();
        std::ostringstream config;
        // Only loopback and only the current account are served. StrictModes is off because the
        // keys lie in a temporary folder and not in a home, and PAM is off so that passwords are
        // checked against the shadow file.
        config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << hostKey << "\nPidFile " << fDir
               << "/sshd.pid\nAuthorizedKeysFile " << fDir << "/authorized_keys\nStrictModes no\nUsePAM no\n"
               << "PermitRootLogin yes\nPubkeyAuthentication yes\nPasswordAuthentication "
               << (options.password.empty() ? "no" : "yes") << "\nKbdInteractiveAuthentication no\n"
               << "PermitEmptyPasswords no\nAllowUsers " << User() << "\nSubsystem sftp internal-sftp\n"
               << "MaxStartups 200\nMaxSessions 50\nLogLevel VERBOSE\nPrintMotd no\nPrintLastLog no\n";
        Write(fDir + "/sshd_config", config.str());
        QStringList args;
        if (root) {
            // A private mount namespace: the privilege separation folder in a /run of
            // its own, an empty home, and a shadow file that knows only the test's
            // password; the machine's own stay as they are.
            const passwd* pw = ::getpwuid(::getuid());
            ::mkdir((fDir + "/home").c_str(), 0700);
            // In the script $1 is fDir and $2 the account's home; the word "sshd" among the
            // arguments only fills $0. "set -e" ends it at the first mount that fails, so sshd is
            // not started on a half-built setup.
            std::string script = "set -e; mount -t tmpfs none /run; mkdir -m 755 /run/sshd; "
                                 "mount --bind \"$1/home\" \"$2\"; ";
            if (!options.password.empty()) {
                std::string hash;
                if (Run("openssl", {"passwd", "-6", options.password}, &hash) != 0) {
                    fError = "openssl could not hash the password";
                    return;
                }
                // The hash is trimmed because openssl ends it with a line break, which would split
                // the entry in two.
                Write(fDir + "/shadow", User() + ":" + Trimmed(hash) + ":19000:0:99999:7:::\n", 0600);
                script += "mount --bind \"$1/shadow\" /etc/shadow; ";
            }
            // exec replaces the shell, so the process fProcess knows is sshd itself; the
            // destructor's signal and CutConnections() rely on that. -D keeps it in the foreground
            // and -e sends its log to the output read below.
            script += "exec " + sshd + " -D -e -f \"$1/sshd_config\"";
            args << "-m" << "--propagation" << "private" << "sh" << "-c" << QString::fromStdString(script) << "sshd"
                 << QString::fromStdString(fDir) << QString(pw ? pw->pw_dir : "/root");
            fProcess.setProgram("unshare");
        } else {
            args << "-D" << "-e" << "-f" << QString::fromStdString(fDir + "/sshd_config");
            fProcess.setProgram(QString::fromStdString(sshd));
        }
        fProcess.setArguments(args);
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start();
        if (!fProcess.waitForStarted()) {
            fError = "sshd could not be started";
            return;
        }
        // Ready once it says it listens; an sshd that ends said why.
        std::string log;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && fProcess.state() == QProcess::Running &&
               log.find("Server listening on") == std::string::npos) {
            // The limit covers the whole start, so each read gets only what is left of it. Text is
            // collected because the awaited words may arrive in two pieces.
            fProcess.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            log += fProcess.readAll().toStdString();
        }
        if (log.find("Server listening on") != std::string::npos) {
            fPort = port;
            break;
        }
        // The process must have ended before fProcess can be started again in the next try.
        fProcess.kill();
        fProcess.waitForFinished();
        fError = "sshd did not start: " + log + fProcess.readAll().toStdString();
    }
}

// Asks sshd to end and waits up to ten seconds before killing it, so no server outlives its test.
SshdPeer::~SshdPeer()
{
    if (fProcess.state() != QProcess::NotRunning) {
        fProcess.terminate();
        if (!fProcess.waitForFinished(10000)) {
            fProcess.kill();
            fProcess.waitForFinished();
        }
    }
}

namespace {
// The children of `pid` (every thread's), as /proc tells them.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    // With the error code given, a process that has already gone yields an empty list here and no
    // exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::istringstream list(Slurp(task.path().string() + "/children"));
        pid_t child = 0;
        while (list >> child)
            children.push_back(child);
    }
    return children;
}
} // namespace

int SshdPeer::CutConnections()
{
    int killed = 0;
    // Starts from the children, so the listening sshd is never in the list and new connections are
    // still accepted after the cut.
    std::vector<pid_t> todo = ChildrenOf(pid_t(fProcess.processId()));
    std::vector<pid_t> all;
    // The whole tree is collected before anything is killed: once a parent dies its children get
    // another parent and could no longer be found from here.
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        all.push_back(pid);
        for (pid_t child : ChildrenOf(pid))
            todo.push_back(child);
    }
    for (pid_t pid : all)
        if (::kill(pid, SIGKILL) == 0)
            ++killed;
    return killed;
}

std::string SshdPeer::KnownHostsLine() const
{
    return "[127.0.0.1]:" + std::to_string(fPort) + " " + fHostKey + "\n";
}

Agent::Agent(const std::vector<std::string>& keys)
{
    const std::string dir = testsupport::MakeTempFolder("agent");
    fSocket = dir + "/agent.sock";
    std::string out;
    if (Run("ssh-agent", {"-a", fSocket}, &out) != 0)
        return;
    const size_t at = out.find("SSH_AGENT_PID=");
    if (at == std::string::npos)
        return;
    // 14 is the length of "SSH_AGENT_PID="; atol() reads the digits after it and stops at the
    // semicolon. The pid is needed because ssh-agent goes on in the background after Run() has
    // returned.
    fPid = std::atol(out.c_str() + at + 14);
    ::setenv("SSH_AUTH_SOCK", fSocket.c_str(), 1);
    // ssh-add finds the agent through SSH_AUTH_SOCK, so the variable has to be set before the keys
    // are added.
    for (const std::string& key : keys)
        Run("ssh-add", {"-q", key});
}

// The variable is cleared and not put back to an earlier value; fPid is checked so that no signal
// is sent when no agent was started.
Agent::~Agent()
{
    ::unsetenv("SSH_AUTH_SOCK");
    if (fPid > 0)
        ::kill(pid_t(fPid), SIGTERM);
}

SftpPrompts::HostKeyAnswer ScriptedPrompts::UnknownHostKey(const std::string&, const std::string&, const std::string& fingerprint)
{
    std::lock_guard guard(fLock);
    fAsked.push_back("hostkey " + fingerprint);
    return hostKeyAnswer;
}

// Hands out the scripted passphrases one per call and then nothing: with one entry the first call
// gets it and the second gets nullopt. Each call is noted, answered or not.
std::optional<std::string> ScriptedPrompts::Passphrase(const std::string&, const std::string&)
{
    std::lock_guard guard(fLock);
    fAsked.push_back("passphrase");
    if (fPassphrase < passphrases.size())
        return passphrases[fPassphrase++];
    return std::nullopt;
}

// Works like Passphrase() with a list and position of its own. A repeated question is noted as
// "password again", so a test can tell a retry from a first try.
std::optional<std::string> ScriptedPrompts::Password(const std::string&, bool again)
{
    std::lock_guard guard(fLock);
    fAsked.push_back(again ? "password again" : "password");
    if (fPassword < passwords.size())
        return passwords[fPassword++];
    return std::nullopt;
}

// Returns a copy made under the lock, so the caller can read it while further questions are being
// noted.
std::vector<std::string> ScriptedPrompts::Asked() const
{
    std::lock_guard guard(fLock);
    return fAsked;
}

} // namespace sftptest
