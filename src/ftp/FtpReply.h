// Reply reader of an FTP control connection (RFC 959, section 4.2).
//
// Bytes are fed as they arrive, in chunks of any size; complete replies come out
// one at a time. A line is the bytes up to a line feed (a carriage return before
// it is dropped); a line split over several chunks is still one line, and the
// lines that follow a reply in the same chunk stay queued for the next reply
// (a server often sends the 150 and the 226 of a short transfer together).
//
// A reply is one line "xyz text", or several lines from "xyz-text" up to and
// including the first line that begins with the same code and a blank
// (RFC 959 4.2: "123-First line" ... "123 The last line").
//
// Bounds: a line longer than kMaxLine or a multi-line reply longer than kMaxReply
// is an error, as is a first line that does not begin with three digits. After an
// error the reader stays failed (the connection can no longer be trusted).
//
// Not thread-safe: one reader belongs to one connection and its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

struct FtpReply {
    int code = 0;          // 100..599
    std::string text;      // every line of the reply, each ending with "\r\n"
};

class FtpReplyReader {
public:
    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxReply = 1024 * 1024;

    enum class Status { Reply, NeedMore, Error };

    void Feed(std::string_view bytes);
    // Takes the next complete reply out of the queue. NeedMore: feed more bytes.
    Status Next(FtpReply& out);

    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Lines received and not yet consumed (for tests and diagnostics).
    size_t QueuedLines() const { return m_lines.size(); }
    void Reset();

private:
    void Fail(std::string why);

    std::deque<std::string> m_lines;   // complete lines, without "\r\n"
    size_t m_queuedBytes = 0;          // total size of m_lines
    std::string m_partial;             // bytes after the last line feed
    std::string m_error;
};

// Readers of the replies that carry a value. Each takes the reply's text as the
// reader gives it (the first line is read, up to its line end) and never reads
// past it.

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" (RFC 959 4.1.2); the
// parentheses may be missing: the six numbers are looked for after the code.
// False unless six numbers of 0..255 separated by commas are found.
bool ParsePasvReply(std::string_view reply, uint8_t address[4], uint16_t& port);

// "229 Entering Extended Passive Mode (|||6446|)" (RFC 2428 3): the port between
// the fourth and fifth of the delimiter that follows "(" (any of ! to ~ but
// digits). False unless a port of 1..65535 stands there.
bool ParseEpsvReply(std::string_view reply, uint16_t& port);

// "257 \"<path>\" comment" (RFC 959 appendix II), a quote inside the path
// doubled; without a quote, the text after the code. False when that is empty.
bool ParsePwdReply(std::string_view reply, std::string& path);

// The size a 150 reply announces as "(1234 bytes)": the number after the last
// "(" of the first line; -1 when there is none.
int64_t AnnouncedSize(std::string_view reply);
