// The library-wide state: made when the library is loaded, destroyed when it is unloaded.
#pragma once

#include "core/msglog.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace vellum {

class CSmtp;

struct SessionEntry {
    int32_t handle = 0;
    std::unique_ptr<CSmtp> session;
    int calls = 0;         // export calls on this session now running (nested ones included)
    bool released = false; // quit while a call was still running on it
};

// One family's sessions. The list owns them; new entries go to the head.
class SessionList {
  public:
    SessionList() = default;
    ~SessionList();
    SessionList(const SessionList&) = delete;
    SessionList& operator=(const SessionList&) = delete;

    int32_t Add(std::unique_ptr<CSmtp> session);
    SessionEntry* Find(int32_t handle);
    bool Empty() const { return m_live.empty(); }
    // Ends a session: its handle names nothing any more. The object is deleted now, or when the
    // last call still running on it returns, so no call loses its object underneath it.
    void Release(SessionEntry* entry);
    void Enter(SessionEntry* entry) { ++entry->calls; }
    void Leave(SessionEntry* entry);

  private:
    std::list<SessionEntry> m_live;
    std::list<SessionEntry> m_released;
};

// Members are destroyed in reverse order: the time-zone text, the POP3 sessions, the SMTP
// sessions, and last the message log, which writes "Trace off" if the log is still open.
struct LibraryState {
    CMsgLog msgLog;
    SessionList smtpSessions;
    SessionList pop3Sessions;
    std::string timeZone;
    int32_t defaultTimeout = 60;
};

LibraryState& Lib();

} // namespace vellum
