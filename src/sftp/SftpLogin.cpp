/*
 * Keeps what the user answered for one server, so that further connections need not ask again, and
 * hands such logins out by number. Accepted keys, password and passphrase are read and written
 * under the login's own lock; the target is const and needs none. The registry has a separate lock
 * and holds weak pointers, so somebody else must own a login for FindSftpLogin to find it.
 */
#include "sftp/SftpLogin.h"

#include <cstdlib>
#include <map>
#include <pwd.h>
#include <unistd.h>

std::string SftpTarget::Display() const
{
    std::string text = user.empty() ? host : user + "@" + host;
    if (port != 0 && port != 22)
        text += ":" + std::to_string(port);
    return text;
}

SftpLogin::SftpLogin(SftpTarget target, std::shared_ptr<SftpPrompts> prompts)
    : fTarget(std::move(target)), fPrompts(std::move(prompts))
{
}

std::string SftpLogin::SshDir() const
{
    if (!fTarget.sshDir.empty())
        return fTarget.sshDir;
    // The home the environment names comes first, as ssh itself reads it.
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.ssh";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return std::string(pw->pw_dir) + "/.ssh";
    return ".ssh";
}

void SftpLogin::AcceptOnce(const std::string& where, const std::string& fingerprint)
{
    std::lock_guard guard(fLock);
    // Host and key form one entry, so a key accepted for "a:22" says nothing about "b:22".
    fAccepted.insert(where + " " + fingerprint);
}

bool SftpLogin::AcceptedOnce(const std::string& where, const std::string& fingerprint) const
{
    std::lock_guard guard(fLock);
    return fAccepted.count(where + " " + fingerprint) > 0;
}

std::shared_ptr<SftpLogin> SftpLogin::WithoutPrompts() const
{
    // The null prompts are what makes the copy silent. It is a snapshot: a password remembered
    // here later does not reach it.
    auto quiet = std::make_shared<SftpLogin>(fTarget, nullptr);
    std::lock_guard guard(fLock);
    quiet->fAccepted = fAccepted;
    quiet->fPassword = fPassword;
    quiet->fPassphrase = fPassphrase;
    return quiet;
}

void SftpLogin::RememberPassword(const std::string& password)
{
    std::lock_guard guard(fLock);
    fPassword = password;
}

std::optional<std::string> SftpLogin::Password() const
{
    std::lock_guard guard(fLock);
    // A remembered password wins even when it is empty, while an empty stored one counts as none.
    if (fPassword)
        return fPassword;
    if (!fTarget.password.empty())
        return fTarget.password;
    return std::nullopt;
}

void SftpLogin::RememberPassphrase(const std::string& passphrase)
{
    std::lock_guard guard(fLock);
    fPassphrase = passphrase;
}

std::optional<std::string> SftpLogin::Passphrase() const
{
    std::lock_guard guard(fLock);
    return fPassphrase;
}

namespace {
std::mutex gRegistryLock;
std::map<uint64_t, std::weak_ptr<SftpLogin>> gRegistry; // guarded by gRegistryLock
uint64_t gNextId = 1;
} // namespace

std::string RegisterSftpLogin(const std::shared_ptr<SftpLogin>& login)
{
    std::lock_guard guard(gRegistryLock);
    // Drops the logins that have died; erase gives back the next position, so the walk stays
    // valid.
    for (auto it = gRegistry.begin(); it != gRegistry.end();)
        it = it->second.expired() ? gRegistry.erase(it) : std::next(it);
    const uint64_t id = gNextId++;
    gRegistry[id] = login;
    return std::to_string(id);
}

std::shared_ptr<SftpLogin> FindSftpLogin(const std::string& id)
{
    std::lock_guard guard(gRegistryLock);
    // Ids start at 1, so an empty text, which leaves the key at 0, finds nothing.
    uint64_t key = 0;
    for (char c : id) {
        if (c < '0' || c > '9')
            return nullptr;
        key = key * 10 + uint64_t(c - '0');
    }
    auto found = gRegistry.find(key);
    return found == gRegistry.end() ? nullptr : found->second.lock();
}
