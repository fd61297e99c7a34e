// The credential store for FTP passwords: the desktop's Secret Service (GNOME
// Keyring, KWallet) through QtKeychain, service "Pantrel", key = the session name.
// Every call is asynchronous: it starts a job and returns at once; the callback runs
// later on the calling thread's event loop (the GUI thread), exactly once, unless
// `context` was destroyed first. Nothing is ever written in clear text elsewhere:
// without a reachable store the call reports Unavailable.
#pragma once
#include <functional>
#include <string>

class QObject;

namespace ftp {

constexpr const char* kCredentialService = "Pantrel";

enum class CredentialStatus {
    Ok,          // done (read: `password` holds the secret)
    NotFound,    // read: the store holds no password for the session
    Unavailable, // no store reachable, or it refused (locked, access denied): `error` says why
};

struct CredentialResult {
    CredentialStatus status = CredentialStatus::Unavailable;
    std::string password;
    std::string error;
};

using CredentialCallback = std::function<void(const CredentialResult&)>;

// The session's password.
void ReadPassword(const std::string& session, QObject* context, CredentialCallback done);
// Stores `password` for the session; an empty password removes the stored one.
void WritePassword(const std::string& session, const std::string& password, QObject* context, CredentialCallback done);
// Removes the session's password; a session without one counts as done (Ok).
void DeletePassword(const std::string& session, QObject* context, CredentialCallback done);

} // namespace ftp
