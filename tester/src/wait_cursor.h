// SPDX-License-Identifier: MIT
// The wait cursor of a mail command, and the mark that a mail command is running (while the
// library waits, window events are still handled, and closing a window then must wait).
#pragma once

namespace quillet {

class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    static bool CommandRunning();
};

// Puts the normal cursor back while the user answers a dialog in the middle of a command.
class CCursorPause {
  public:
    CCursorPause();
    ~CCursorPause();
    CCursorPause(const CCursorPause&) = delete;
    CCursorPause& operator=(const CCursorPause&) = delete;

  private:
    int m_paused = 0;
};

} // namespace quillet
