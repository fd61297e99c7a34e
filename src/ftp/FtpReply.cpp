/*
 * Splits the bytes of an FTP control connection into replies and reads the values some replies
 * carry. Feed collects bytes into whole lines and queues them; Next looks at the front of that
 * queue and removes lines only when a full reply is there, so callers alternate the two until Next
 * stops asking for more. An error empties the queue and blocks both until Reset. The value parsers
 * are independent of the reader and look only at the first line of the text they are given.
 */
#include "ftp/FtpReply.h"

#include <algorithm>

namespace {
bool StartsWithCode(const std::string& line)
{
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
           line[2] >= '0' && line[2] <= '9';
}
} // namespace

void FtpReplyReader::Reset()
{
    m_lines.clear();
    m_queuedBytes = 0;
    m_partial.clear();
    m_error.clear();
}

// Keeps the first reason if called again. Lines that were queued but not yet taken are dropped
// too, so after a failure Next reports only the error.
void FtpReplyReader::Fail(std::string why)
{
    if (m_error.empty())
        m_error = std::move(why);
    m_lines.clear();
    m_queuedBytes = 0;
    m_partial.clear();
}

void FtpReplyReader::Feed(std::string_view bytes)
{
    if (Failed())
        return;
    while (!bytes.empty()) {
        size_t lf = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lf);
        // Tested before appending, so an endless line without a line feed cannot grow m_partial
        // beyond the limit.
        if (m_partial.size() + piece.size() > kMaxLine) {
            Fail("reply line longer than 64 KiB");
            return;
        }
        m_partial.append(piece);
        if (lf == std::string_view::npos)
            return;
        bytes.remove_prefix(lf + 1);
        if (!m_partial.empty() && m_partial.back() == '\r')
            m_partial.pop_back();
        // The 2 stands for the line end, even if only a line feed came. Next subtracts by the same
        // rule, so the count returns to zero with an empty queue.
        m_queuedBytes += m_partial.size() + 2;
        m_lines.push_back(std::move(m_partial));
        // A moved-from string has no guaranteed content; the next line must start empty.
        m_partial.clear();
        // Bounds the whole queue, several short replies included, in case Feed is called
        // repeatedly without Next.
        if (m_queuedBytes > kMaxReply + kMaxLine) {
            Fail("reply longer than 1 MiB");
            return;
        }
    }
}

FtpReplyReader::Status FtpReplyReader::Next(FtpReply& out)
{
    if (Failed())
        return Status::Error;
    // Blank lines between replies carry nothing (some servers send an extra CRLF).
    while (!m_lines.empty() && m_lines.front().empty()) {
        m_queuedBytes -= 2;
        m_lines.pop_front();
    }
    if (m_lines.empty())
        return Status::NeedMore;
    const std::string& first = m_lines.front();
    // A bare "226" is accepted, "226 ok" and "226-ok" too, but "2260" is malformed.
    if (!StartsWithCode(first) || (first.size() > 3 && first[3] != ' ' && first[3] != '-')) {
        Fail("malformed reply: " + first.substr(0, 80));
        return Status::Error;
    }
    size_t count = 1;
    if (first.size() > 3 && first[3] == '-') {
        // RFC 959 4.2: the reply ends with the first line that starts with the same
        // code followed by a blank; lines in between may hold anything.
        size_t bytes = first.size() + 2;
        bool ended = false;
        for (; count < m_lines.size(); ++count) {
            const std::string& line = m_lines[count];
            bytes += line.size() + 2;
            if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') {
                ++count;
                ended = true;
                break;
            }
        }
        // Checked even when the end has not arrived, so an unfinished reply fails here instead of
        // asking for more forever.
        if (bytes > kMaxReply) {
            Fail("multi-line reply longer than 1 MiB");
            return Status::Error;
        }
        // Nothing has been removed, so the next call scans the same reply again from its first
        // line.
        if (!ended)
            return Status::NeedMore;
    }
    // `first` refers to the front of the queue, so the code must be computed before the loop pops
    // that line.
    out.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
    out.text.clear();
    for (size_t i = 0; i < count; ++i) {
        out.text += m_lines.front();
        out.text += "\r\n";
        m_queuedBytes -= m_lines.front().size() + 2;
        m_lines.pop_front();
    }
    return Status::Reply;
}

namespace {
std::string_view FirstLine(std::string_view reply)
{
    return reply.substr(0, reply.find_first_of("\r\n"));
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

bool ParsePasvReply(std::string_view reply, uint8_t address[4], uint16_t& port)
{
    std::string_view text = FirstLine(reply);
    size_t from = text.rfind('(');
    // Without a parenthesis the search starts behind the code and its separator, or the digits of
    // "227" would be taken as the first number.
    from = from == std::string_view::npos ? std::min<size_t>(4, text.size()) : from + 1;
    while (from < text.size() && !IsDigit(text[from]))
        ++from;
    int n[6];
    size_t i = from;
    for (int got = 0; got < 6; ++got) {
        size_t begin = i;
        int v = 0;
        while (i < text.size() && IsDigit(text[i]) && i - begin < 3)
            v = v * 10 + (text[i++] - '0');
        // Rejects a missing number, one above 255 and one with a fourth digit.
        if (i == begin || v > 255 || (i < text.size() && IsDigit(text[i])))
            return false;
        n[got] = v;
        if (got < 5) {
            if (i >= text.size() || text[i] != ',')
                return false;
            ++i;
        }
    }
    // The outputs are written only after all six numbers were read. Port parts 19 and 137 give 19
    // * 256 + 137 = 5001.
    for (int k = 0; k < 4; ++k)
        address[k] = uint8_t(n[k]);
    port = uint16_t(n[4] * 256 + n[5]);
    return true;
}

bool ParsePwdReply(std::string_view reply, std::string& path)
{
    path.clear();
    std::string_view text = FirstLine(reply);
    size_t q = text.find('"');
    if (q == std::string_view::npos) {
        if (text.size() > 4)
            path = std::string(text.substr(4));
        return !path.empty();
    }
    for (size_t i = q + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            // A doubled quote stands for one quote and does not end the path: "a""b" gives a"b.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                path += '"';
                ++i;
                continue;
            }
            break;
        }
        path += text[i];
    }
    return !path.empty();
}

int64_t AnnouncedSize(std::string_view reply)
{
    std::string_view text = FirstLine(reply);
    size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return -1;
    int64_t n = 0;
    size_t digits = 0;
    for (size_t i = open + 1; i < text.size() && IsDigit(text[i]); ++i) {
        if (++digits > 18)
            return -1;   // no file is that large: a reply that cannot be trusted
        n = n * 10 + (text[i] - '0');
    }
    // The digit count separates "(0 bytes)", which is a size of 0, from "(bytes)", which gives -1.
    return digits ? n : -1;
}

bool ParseEpsvReply(std::string_view reply, uint16_t& port)
{
    reply = reply.substr(0, reply.find_first_of("\r\n"));
    const size_t open = reply.find('(');
    if (open == std::string_view::npos || open + 1 >= reply.size())
        return false;
    const char d = reply[open + 1];
    // A digit as delimiter could not be told from the port number.
    if (d < '!' || d > '~' || (d >= '0' && d <= '9'))
        return false;
    // (d d d port d): the net protocol and address stay empty (RFC 2428 3).
    std::string_view rest = reply.substr(open + 1);
    if (rest.size() < 5 || rest[1] != d || rest[2] != d)
        return false;
    // "|||6446|)" becomes "6446|)": four digits, then the delimiter at index 4 and ")" at index 5.
    rest.remove_prefix(3);
    uint32_t value = 0;
    size_t digits = 0;
    // Stopping at six digits keeps the value from overflowing while still letting 65536 and above
    // be seen and rejected.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 6)
        value = value * 10 + uint32_t(rest[digits++] - '0');
    if (digits == 0 || digits >= rest.size() || rest[digits] != d || value == 0 || value > 65535)
        return false;
    if (digits + 1 >= rest.size() || rest[digits + 1] != ')')
        return false;
    port = uint16_t(value);
    return true;
}
