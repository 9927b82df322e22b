// SPDX-License-Identifier: MIT
// Writing a retrieved answer: views straight from the receive buffer, small runs gathered.
#include "pop3/answer_writer.h"

#include <cerrno>
#include <unistd.h>

namespace vellum {

CAnswerWriter::CAnswerWriter(int fd, std::FILE* file, std::string& block, CProgress& progress)
    : m_fd(fd), m_file(file), m_block(block), m_progress(progress) {
    // The block belongs to the session and outlives this writer, so bytes left from an earlier
    // answer would otherwise go out ahead of this one.
    m_block.clear();
}

bool CAnswerWriter::operator()(std::string_view piece) {
    if (m_failed) return false;
    if (piece.empty()) return true;
    // With all 64 slots taken, the views are copied into the block, which frees the array for this
    // piece. That may write and fail, hence the second look at m_failed below.
    if (m_viewCount == kMaxViews) Settle();
    m_views[m_viewCount++] = {const_cast<char*>(piece.data()), piece.size()};
    m_viewBytes += piece.size();
    return !m_failed;
}

void CAnswerWriter::RunEnd(bool last) {
    if (m_failed) return;
    // Half a block and more goes out as it lies; less waits in the block for more.
    if (last || m_viewBytes >= kBlock / 2)
        WriteOut();
    else
        Settle();
}

void CAnswerWriter::Settle() {
    for (int i = 0; i < m_viewCount && !m_failed; ++i) {
        // The block goes out before a view that would not fit: with 60000 bytes held and a view of
        // 6000, the 60000 are written and the 6000 start the next block.
        if (m_block.size() + m_views[i].iov_len > kBlock) {
            iovec whole{m_block.data(), m_block.size()};
            if (!WriteAll(&whole, 1)) m_failed = true;
            m_block.clear();
        }
        if (m_block.capacity() < kBlock) m_block.reserve(kBlock);
        m_block.append(static_cast<const char*>(m_views[i].iov_base), m_views[i].iov_len);
    }
    m_viewCount = 0;
    m_viewBytes = 0;
}

void CAnswerWriter::WriteOut() {
    iovec parts[kMaxViews + 1];
    int count = 0;
    // The block holds earlier bytes than the views, so it must come first; the extra slot in parts
    // is for it.
    if (!m_block.empty()) parts[count++] = {m_block.data(), m_block.size()};
    for (int i = 0; i < m_viewCount; ++i)
        parts[count++] = m_views[i];
    if (count > 0 && !WriteAll(parts, count)) m_failed = true;
    m_block.clear();
    m_viewCount = 0;
    m_viewBytes = 0;
}

bool CAnswerWriter::WriteAll(iovec* parts, int count) {
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += parts[i].iov_len;
    // Progress counts bytes as they are handed over, m_written only those the file accepted.
    m_progress.Add(static_cast<int64_t>(bytes));
    if (m_fd < 0) {
        for (int i = 0; i < count; ++i) {
            if (m_file == nullptr ||
                std::fwrite(parts[i].iov_base, 1, parts[i].iov_len, m_file) != parts[i].iov_len)
                return false;
            m_written += static_cast<int64_t>(parts[i].iov_len);
        }
        return true;
    }
    while (count > 0) {
        const ssize_t n = ::writev(m_fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_written += n;
        // A short write: the parts written drop out, the one cut starts at its rest.
        auto left = static_cast<std::size_t>(n);
        // With parts of 100 and 50 bytes and 120 written, the first drops out and the second goes
        // on at its byte 20 with 30 left.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            // This alters the caller's array, so callers pass a local one and do not use it again.
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

} // namespace vellum
