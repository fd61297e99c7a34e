// The questions of an SFTP connection, asked in windows over the pane: the
// unknown host key ("Accept once" / "Accept and remember" / "Cancel", with its
// SHA256 fingerprint), a key's passphrase and a password. A worker asks and
// waits; the window is opened on the GUI thread without a nested event loop.
// Cancel (any thread) ends every wait unanswered and closes the windows, so a
// connection given up never hangs on a question.
#pragma once
#include "sftp/SftpLogin.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class SftpQuestions : public SftpPrompts {
public:
    explicit SftpQuestions(QWidget* parent);

    HostKeyAnswer UnknownHostKey(const std::string& host, const std::string& keyType,
        const std::string& fingerprint) override;
    std::optional<std::string> Passphrase(const std::string& userAtHost, const std::string& prompt) override;
    std::optional<std::string> Password(const std::string& userAtHost, bool again) override;

    void Cancel();

    // The windows' object names (for the accessibility tree and the tests).
    static constexpr const char* kHostKeyName = "SftpHostKeyQuestion";
    static constexpr const char* kSecretName = "SftpSecretQuestion";

private:
    struct Wait;
    struct Shared; // outlives this object while a window or a wait still needs it
    // Opens a window on the GUI thread with `show`, which gets the function that
    // answers (on the GUI thread, once); waits for the answer. -1: no answer.
    int AskChoice(std::function<QWidget*(std::function<void(int)>)> show);
    std::optional<std::string> AskText(const QString& title, const QString& label);

    QPointer<QWidget> fParent;
    std::shared_ptr<Shared> fShared;
};
