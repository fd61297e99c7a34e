// FtpResult: how an operation of the FTP client (clsFTP) ended, as two facts kept
// apart: the client's own status (what happened on this side: done, timed out,
// connection lost, refused by the server, ...) and the reply code of the server
// that ended the operation (0 when no reply came). A server's 421 is never taken
// for the client's "no greeting", nor its 2 for a time-out.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

enum class FtpStatus : uint8_t {
    Ok,               // done; `reply` is the server's answer (0 when nothing was asked)
    Refused,          // the server answered `reply`, which ends the operation (530, 550, 426, ...)
    LoginIncomplete,  // Connect: the server asks for a password (331) or account (332)
                      // that was not given, or no user name was given (220)
    DataSetup,        // no data connection could be prepared (no listening socket)
    Timeout,          // no reply, connection or data within the time-out
    ConnectionLost,   // the control (or data) connection was closed or failed
    Resolve,          // the host name could not be resolved
    Socket,           // a socket could not be created
    Connect,          // a TCP connection could not be established
    LocalFile,        // the local file could not be opened, created or written
    BadArgument,      // CR, LF or NUL in an argument, or a local name that is not plain
    Cancelled,        // Stop() was called, or the callback returned 0
    BadReply,         // a reply over the bounds or malformed (also a malformed 227 or 229)
    Incomplete,       // a transfer ended before all its bytes were moved
    TooLarge,         // a listing (or download into memory) over clsFTP::kMaxInMemory
    NoGreeting,       // the server did not greet with 220 (`reply` is what it sent, if anything)
    TlsRefused,       // a TLS session: the server refused AUTH TLS (`reply`) or PBSZ/PROT
    TlsFailed,        // a TLS session: the handshake or the encrypted stream failed
    Untrusted,        // a TLS session: the server's certificate was not accepted
    Mismatch,         // a resume: the shorter file does not end as the other does there
};

struct FtpResult {
    FtpStatus status = FtpStatus::Ok;
    int reply = 0;   // 100..599, or 0 when the server gave no reply that counts

    bool Ok() const { return status == FtpStatus::Ok; }
    // The server refused with exactly `code`.
    bool Refused(int code) const { return status == FtpStatus::Refused && reply == code; }

    bool operator==(const FtpResult&) const = default;
    bool operator==(FtpStatus other) const { return status == other; }
};

// A short English description of a status ("no answer within the time-out").
std::string FtpStatusText(FtpStatus status);
// The same for a result: a refusal names the server's code ("the server answered 550").
std::string FtpResultText(const FtpResult& result);
// For test output: "Refused 550", "Ok 226", "Timeout".
std::ostream& operator<<(std::ostream& out, const FtpResult& result);
std::ostream& operator<<(std::ostream& out, FtpStatus status);
