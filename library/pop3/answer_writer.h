// SPDX-License-Identifier: MIT
// CAnswerWriter: the pieces of a retrieved answer into a file in few large writes.
#pragma once

#include "core/progress.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/uio.h>

namespace vellum {

// Pieces are views into the session's receive buffer, valid until the reader receives again; the
// reader calls RunEnd before it does. The pieces of a run go out straight from the buffer in one
// writev when they are many bytes or the last ones; a trickle of small runs is gathered in the
// session's block first, so a slow server still costs a write per block, not per segment.
class CAnswerWriter {
  public:
    // Writes to `fd`, or to `file` when there is no descriptor.
    CAnswerWriter(int fd, std::FILE* file, std::string& block, CProgress& progress);

    // Takes a piece; false once a write has failed (the rest of the answer is then dropped).
    bool operator()(std::string_view piece);
    // The views taken so far are about to go; `last`: no more pieces follow.
    void RunEnd(bool last);
    bool Failed() const { return m_failed; }
    int64_t Written() const { return m_written; }

    static constexpr std::size_t kBlock = 64 * 1024;

  private:
    // Copies the views into the block (writing the block when it is full).
    void Settle();
    // Writes the block and the views, in this order, and forgets both.
    void WriteOut();
    bool WriteAll(iovec* parts, int count);

    static constexpr int kMaxViews = 64;
    int m_fd;
    std::FILE* m_file;
    std::string& m_block;
    CProgress& m_progress;
    iovec m_views[kMaxViews]; // the first m_viewCount are set
    int m_viewCount = 0;
    std::size_t m_viewBytes = 0;
    int64_t m_written = 0;
    bool m_failed = false;
};

} // namespace vellum
