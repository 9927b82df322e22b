// SPDX-License-Identifier: MIT
// The data-phase filter (line ends and dot-stuffing) and the send buffer behind it; separate
// from the session so its line state can be tested byte by byte.
#include "smtp/data_filter.h"

#include "net/xsoc.h"

#include <algorithm>
#include <cstring>

namespace vellum {
namespace {

// The first `c` at or after p, or end.
const char* Find(const char* p, const char* end, char c) {
    const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return at != nullptr ? static_cast<const char*>(at) : end;
}

} // namespace

void CDataFilter::Filter(std::string_view text, std::string& out) {
    if (text.empty()) return;
    const char* p = text.data();
    const char* const end = p + text.size();
    // The next CR and the next LF, each searched for again only once passed: a run of text is
    // copied whole, and no byte is searched twice for the same character.
    const char* cr = Find(p, end, '\r');
    const char* lf = Find(p, end, '\n');
    while (p < end) {
        if (m_afterCr) {
            m_afterCr = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (m_lineStart && *p == '.') out += '.';
        if (cr < p) cr = Find(p, end, '\r');
        if (lf < p) lf = Find(p, end, '\n');
        const char* const run = p;
        p = std::min(cr, lf);
        if (p > run) {
            out.append(run, static_cast<std::size_t>(p - run));
            m_lineStart = false;
        }
        if (p < end) {
            out += "\r\n";
            m_lineStart = true;
            m_afterCr = *p == '\r';
            ++p;
        }
    }
}

void CDataFilter::Follow(std::string_view text) {
    if (text.empty()) return;
    m_lineStart = text.back() == '\n';
    m_afterCr = false;
}

void CDataStream::Start() {
    m_filter.Reset();
    m_pending.clear();
    // A small message fits what the last one left; a large one grows the buffer as it goes.
    if (m_pending.capacity() < kKeptBytes) m_pending.reserve(kKeptBytes);
    m_failed = false;
    m_progress.Start();
}

bool CDataStream::Text(int socket, std::string_view text) {
    // In slices, so a long text never doubles in the buffer before it is sent.
    constexpr std::size_t kSlice = 16 * 1024;
    while (!text.empty() && !m_failed) {
        std::size_t take = std::min(kSlice, text.size());
        m_filter.Filter(text.substr(0, take), m_pending);
        text.remove_prefix(take);
        SendIfFull(socket);
    }
    return !m_failed;
}

bool CDataStream::Encoded(int socket, std::string_view text) {
    if (m_failed) return false;
    m_pending.append(text);
    m_filter.Follow(text);
    return SendIfFull(socket);
}

bool CDataStream::SendIfFull(int socket) {
    if (m_pending.size() >= kSendBytes) Flush(socket, true); // the end of data at the least follows
    return !m_failed;
}

bool CDataStream::Flush(int socket, bool more) {
    if (m_failed) return false;
    if (!m_pending.empty()) {
        long sent = Xsoc::Send(socket, m_pending.data(), m_pending.size(), more);
        if (sent < 0 || static_cast<std::size_t>(sent) != m_pending.size()) m_failed = true;
        if (sent > 0) m_progress.Add(sent);
        m_pending.clear();
    }
    return !m_failed;
}

void CDataStream::Release() {
    m_progress.Finish();
    // A buffer grown for a large message goes back; a small one is kept for the next message,
    // so a session of many small mails does not take and give back 64 KiB for each.
    if (m_pending.capacity() > kKeptBytes)
        std::string().swap(m_pending);
    else
        m_pending.clear();
    m_failed = false;
}

} // namespace vellum
