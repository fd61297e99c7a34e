// What connections to one server share: where to connect (a host or an alias of
// ~/.ssh/config, a port and a user, each left to the config when empty), the
// password from the credential store, the questions to ask the user, and what
// the user answered so far: a host key accepted for this login only, the
// passphrase and the password that worked. A pane's connection and the
// connections of its transfers share one login, so the user is asked once.
// Secrets stay in memory; nothing here is written anywhere. Thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

struct SftpTarget {
    std::string host;     // a name, an address or a Host alias of ~/.ssh/config
    int32_t port = 0;     // 0: from the config, else 22
    std::string user;     // "": from the config, else the local user
    std::string password; // from the credential store ("" none)
    std::string sshDir;   // the folder of config, keys and known_hosts ("": $HOME/.ssh)
    std::string Display() const; // "user@host" or "host", with ":port" when not 22
};

// The questions a connection may need answered. Called on the connecting
// (worker) thread; each blocks until the user answered. An implementation that
// cannot ask answers Cancel / nothing.
class SftpPrompts {
public:
    virtual ~SftpPrompts() = default;
    enum class HostKeyAnswer { Cancel, AcceptOnce, AcceptAndRemember };
    // The server's key is in no known_hosts file. `fingerprint` is "SHA256:...".
    virtual HostKeyAnswer UnknownHostKey(const std::string& host, const std::string& keyType,
        const std::string& fingerprint) = 0;
    // A key of the user needs its passphrase (`prompt` is the library's text).
    virtual std::optional<std::string> Passphrase(const std::string& userAtHost, const std::string& prompt) = 0;
    // The server asks for a password; `again` when the last one was refused.
    virtual std::optional<std::string> Password(const std::string& userAtHost, bool again) = 0;
};

class SftpLogin {
public:
    SftpLogin(SftpTarget target, std::shared_ptr<SftpPrompts> prompts);

    const SftpTarget& Target() const { return fTarget; }
    SftpPrompts* Prompts() const { return fPrompts.get(); }
    // The folder holding config, keys and known_hosts.
    std::string SshDir() const;

    // A host key (`where` "host:port", `fingerprint`) the user accepted for this
    // login without remembering it.
    void AcceptOnce(const std::string& where, const std::string& fingerprint);
    bool AcceptedOnce(const std::string& where, const std::string& fingerprint) const;

    // The same login that asks nothing: what was answered so far, no questions
    // (for work after a stop, which must not ask the user anything).
    std::shared_ptr<SftpLogin> WithoutPrompts() const;

    void RememberPassword(const std::string& password);
    std::optional<std::string> Password() const; // the remembered one, else the stored one
    void RememberPassphrase(const std::string& passphrase);
    std::optional<std::string> Passphrase() const;

private:
    const SftpTarget fTarget;
    const std::shared_ptr<SftpPrompts> fPrompts;
    mutable std::mutex fLock;
    std::set<std::string> fAccepted; // "where fingerprint"
    std::optional<std::string> fPassword, fPassphrase;
};

// The logins of the connected panes by a name of their own, so that a transfer
// request can name the login of the pane it came from without carrying any
// secret. The registry holds no login alive: a login whose pane disconnected
// is found no more.
std::string RegisterSftpLogin(const std::shared_ptr<SftpLogin>& login);
std::shared_ptr<SftpLogin> FindSftpLogin(const std::string& id);
