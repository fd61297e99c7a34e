/*
 * Turns the outcome of an FTP operation into text, in two forms. The stream operators write the
 * short enumerator name, with the reply code if there is one, while FtpStatusText and
 * FtpResultText give wording for a reader. FtpResultText builds on FtpStatusText and brings in the
 * server's code where that says more than the status alone.
 */
#include "ftp/FtpResult.h"

#include <ostream>

namespace {
// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new status here. FtpStatusText has its own switch and needs the same addition.
const char* StatusName(FtpStatus status)
{
    switch (status) {
    case FtpStatus::Ok: return "Ok";
    case FtpStatus::Refused: return "Refused";
    case FtpStatus::LoginIncomplete: return "LoginIncomplete";
    case FtpStatus::DataSetup: return "DataSetup";
    case FtpStatus::Timeout: return "Timeout";
    case FtpStatus::ConnectionLost: return "ConnectionLost";
    case FtpStatus::Resolve: return "Resolve";
    case FtpStatus::Socket: return "Socket";
    case FtpStatus::Connect: return "Connect";
    case FtpStatus::LocalFile: return "LocalFile";
    case FtpStatus::BadArgument: return "BadArgument";
    case FtpStatus::Cancelled: return "Cancelled";
    case FtpStatus::BadReply: return "BadReply";
    case FtpStatus::Incomplete: return "Incomplete";
    case FtpStatus::TooLarge: return "TooLarge";
    case FtpStatus::NoGreeting: return "NoGreeting";
    case FtpStatus::TlsRefused: return "TlsRefused";
    case FtpStatus::TlsFailed: return "TlsFailed";
    case FtpStatus::Untrusted: return "Untrusted";
    case FtpStatus::Mismatch: return "Mismatch";
    }
    // Reached only by a value that matches no case, such as an integer cast to FtpStatus.
    return "?";
}
} // namespace

// The phrases start in lower case and have no full stop, so that they can be put into a longer
// sentence, as FtpResultText does for TlsRefused.
std::string FtpStatusText(FtpStatus status)
{
    switch (status) {
    case FtpStatus::Ok: return "done";
    case FtpStatus::Refused: return "the server refused";
    case FtpStatus::LoginIncomplete: return "the server asks for more to log in";
    case FtpStatus::DataSetup: return "the data connection could not be prepared";
    case FtpStatus::Timeout: return "no answer within the time-out";
    case FtpStatus::ConnectionLost: return "the connection to the server was lost";
    case FtpStatus::Resolve: return "the host name could not be resolved";
    case FtpStatus::Socket: return "a socket could not be created";
    case FtpStatus::Connect: return "the server could not be reached";
    case FtpStatus::LocalFile: return "the local file could not be read or written";
    case FtpStatus::BadArgument: return "a name holds a line break or NUL, or is not a plain file name";
    case FtpStatus::Cancelled: return "stopped";
    case FtpStatus::BadReply: return "the server sent a reply that cannot be read";
    case FtpStatus::Incomplete: return "the transfer ended before all its bytes were moved";
    case FtpStatus::TooLarge: return "the server sent more than 64 MiB, more than a listing may hold";
    case FtpStatus::NoGreeting: return "the server is not available";
    case FtpStatus::TlsRefused: return "the server does not offer TLS; nothing was sent in the clear";
    case FtpStatus::TlsFailed: return "the encrypted connection failed";
    case FtpStatus::Untrusted: return "the server's certificate was not accepted";
    case FtpStatus::Mismatch: return "the shorter file is not the start of the other; nothing was resumed";
    }
    return "failed";
}

// For a refusal the code replaces the general phrase: Refused with 550 gives "the server answered
// 550".
std::string FtpResultText(const FtpResult& result)
{
    if (result.status == FtpStatus::Refused || result.status == FtpStatus::LoginIncomplete)
        return "the server answered " + std::to_string(result.reply);
    // A reply of 0 means that no code is known; the status then falls through to its plain phrase
    // at the end.
    if (result.status == FtpStatus::NoGreeting && result.reply)
        return "the server is not available (" + std::to_string(result.reply) + ")";
    // Here the code is added behind the phrase and does not replace it, so the reader still learns
    // that nothing was sent in the clear.
    if (result.status == FtpStatus::TlsRefused && result.reply)
        return FtpStatusText(result.status) + " (it answered " + std::to_string(result.reply) + ")";
    return FtpStatusText(result.status);
}

std::ostream& operator<<(std::ostream& out, FtpStatus status)
{
    return out << StatusName(status);
}

std::ostream& operator<<(std::ostream& out, const FtpResult& result)
{
    // Uses the operator for FtpStatus above. Refused with 550 is written as "Refused 550", Timeout
    // with 0 as just "Timeout".
    out << result.status;
    if (result.reply)
        out << ' ' << result.reply;
    return out;
}
