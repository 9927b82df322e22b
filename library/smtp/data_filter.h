// SPDX-License-Identifier: MIT
// Message text between DATA and the end-of-data mark. Every byte of it passes through one filter
// that keeps its line state across calls: a bare CR or bare LF becomes CR LF, and a dot that
// begins a line is doubled. So no text can end the data early (a lone "." line, or a bare LF
// followed by "." and CR LF that some servers take as the end), and a dot written in the middle
// of a line, split over two calls, is left alone.
#pragma once

#include "core/progress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

class CDataFilter {
  public:
    // Appends the filtered text to out.
    void Filter(std::string_view text, std::string& out);
    // Text made by the library that is already in wire form (Base64 lines): only the line state
    // follows it.
    void Follow(std::string_view text);
    // The start of the data: the first byte begins a line.
    void Reset() {
        m_lineStart = true;
        m_afterCr = false;
    }
    bool AtLineStart() const { return m_lineStart; }

  private:
    bool m_lineStart = true;
    bool m_afterCr = false; // a CR went out as CR LF; an LF right after it is that same line end
};

// The filter and a bounded send buffer for one data phase: small pieces are gathered into large
// sends, the bytes on the wire are the same.
class CDataStream {
  public:
    static constexpr std::size_t kSendBytes = 64 * 1024;
    // The send buffer a session keeps between data phases.
    static constexpr std::size_t kKeptBytes = 4 * 1024;

    void Start();
    // Caller text and library text: filtered. False once a send has failed.
    bool Text(int socket, std::string_view text);
    // Library text already in wire form.
    bool Encoded(int socket, std::string_view text);
    // Sends what is gathered. False when a send failed (now or before, during this phase). With
    // `more`, more of the message follows (see Xsoc::Send).
    bool Flush(int socket, bool more = false);
    // A send of this phase has failed: part of the message never went out.
    bool Failed() const { return m_failed; }
    // Bytes gathered and not yet sent.
    std::size_t Gathered() const { return m_pending.size(); }
    // Gives the buffer back at the end of the phase (all but a small one).
    void Release();
    // The bytes the phase will write in all, when they are known before the first send.
    void Expect(int64_t total) { m_progress.Expect(total); }

  private:
    bool SendIfFull(int socket);

    CDataFilter m_filter;
    std::string m_pending;
    bool m_failed = false;
    CProgress m_progress; // counts what Flush wrote
};

} // namespace vellum
