#include "sftp/SftpLogin.h"

#include <cstdlib>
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
    fAccepted.insert(where + " " + fingerprint);
}

bool SftpLogin::AcceptedOnce(const std::string& where, const std::string& fingerprint) const
{
    std::lock_guard guard(fLock);
    return fAccepted.count(where + " " + fingerprint) > 0;
}

void SftpLogin::RememberPassword(const std::string& password)
{
    std::lock_guard guard(fLock);
    fPassword = password;
}

std::optional<std::string> SftpLogin::Password() const
{
    std::lock_guard guard(fLock);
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
