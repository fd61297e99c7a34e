/*
 * Splits the byte stream of a control connection into replies. Feed only assembles lines and
 * queues them; Next decides where a reply ends and takes its lines off the queue, so a caller
 * feeds bytes when Next returns NeedMore. Failures go through Fail, which empties the buffers;
 * from then on Feed ignores input and Next returns Error until Reset is called.
 */
#include "ftp/FtpReply.h"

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

// Only the first message is kept. A non-empty m_error is the failed state itself, so `why` must
// not be empty.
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
        m_queuedBytes += m_partial.size() + 2;
        m_lines.push_back(std::move(m_partial));
        m_partial.clear();
        // The cap covers everything queued, not one reply, so feeding without calling Next can
        // reach it with short replies too.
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
        // Tested before `ended`, so a reply that never ends fails instead of asking for more bytes
        // forever.
        if (bytes > kMaxReply) {
            Fail("multi-line reply longer than 1 MiB");
            return Status::Error;
        }
        // The lines stay queued, and the next call scans the reply again from its first line.
        if (!ended)
            return Status::NeedMore;
    }
    // `first` refers to the front of the queue, so the code must be read before the loop pops that
    // line. "220" gives 2 * 100 + 2 * 10 + 0.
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
