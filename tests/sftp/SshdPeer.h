// The peer of the SFTP tests: OpenSSH's own sshd, started on 127.0.0.1 at a free
// port with a throw-away host key, its own sshd_config and authorized_keys, as
// the user running the tests. Nothing of the machine's configuration is used or
// touched: run as root, sshd gets a private mount namespace in which /run, the
// user's home and (for password logins) /etc/shadow are throw-away copies.
// Also the user's side: keys made with ssh-keygen, an ssh-agent, and prompts
// that answer from a script and record what was asked.
#pragma once
#include "sftp/SftpLogin.h"

#include <QProcess>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sftptest {

// Runs a program to its end; its exit code (-1 when it could not start), output in `out`.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr);

class SshdPeer {
public:
    struct Options {
        std::vector<std::string> authorizedKeys; // public key files
        std::string password;                    // "": password logins off
    };
    explicit SshdPeer(Options options);
    ~SshdPeer();

    bool Started() const { return fPort != 0; }
    const std::string& Error() const { return fError; }
    uint16_t Port() const { return fPort; }
    // The host key's public half ("ssh-ed25519 AAAA...") and its SHA256 fingerprint.
    const std::string& HostKey() const { return fHostKey; }
    const std::string& Fingerprint() const { return fFingerprint; }
    // The known_hosts line that names this server with its key.
    std::string KnownHostsLine() const;
    // The user sshd lets in (the one running the tests).
    static std::string User();
    // Whether password logins can be served here (sshd must run as root to check one).
    static bool CanServePasswords();
    // Kills the processes sshd started for its connections (each connection
    // ends at once, as a cut network would end it); sshd itself goes on.
    // The number killed.
    int CutConnections();

private:
    std::string fDir, fError, fHostKey, fFingerprint;
    uint16_t fPort = 0;
    QProcess fProcess;
};

// A key pair made by ssh-keygen at `path` (and path + ".pub"), ed25519.
bool MakeKey(const std::string& path, const std::string& passphrase = "");
// The SHA256 fingerprint of a public key file, as ssh-keygen -l shows it.
std::string FingerprintOf(const std::string& publicKeyFile);

// An ssh-agent of its own holding the given keys; SSH_AUTH_SOCK points at it
// while it lives (and is unset again afterwards).
class Agent {
public:
    explicit Agent(const std::vector<std::string>& keys);
    ~Agent();
    bool Started() const { return fPid > 0; }

private:
    std::string fSocket;
    long fPid = 0;
};

// Answers from a script; records every question.
class ScriptedPrompts : public SftpPrompts {
public:
    HostKeyAnswer hostKeyAnswer = HostKeyAnswer::Cancel;
    std::vector<std::string> passphrases; // given in order, then nothing
    std::vector<std::string> passwords;

    HostKeyAnswer UnknownHostKey(const std::string& host, const std::string& type, const std::string& fingerprint) override;
    std::optional<std::string> Passphrase(const std::string& who, const std::string& prompt) override;
    std::optional<std::string> Password(const std::string& who, bool again) override;

    std::vector<std::string> Asked() const; // "hostkey FINGERPRINT", "passphrase", "password", "password again"

private:
    mutable std::mutex fLock;
    std::vector<std::string> fAsked;
    size_t fPassphrase = 0, fPassword = 0;
};

} // namespace sftptest
