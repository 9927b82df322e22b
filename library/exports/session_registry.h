// The sessions that handles name: one list per family, handles unique across both.
#pragma once

#include "pop3/pop3_session.h"
#include "smtp/smtp_session.h"

#include <cstdint>
#include <list>
#include <memory>

namespace vellum {

template <class Session> struct SessionEntry {
    int32_t handle = 0;
    std::unique_ptr<Session> session;
    int calls = 0;         // export calls on this session now running (nested ones included)
    bool released = false; // quit while a call was still running on it
};

// One family's sessions. The list owns them; new entries go to the head.
template <class Session> class SessionList {
  public:
    using Entry = SessionEntry<Session>;

    SessionList() = default;
    ~SessionList() {
        while (!m_live.empty()) {
            m_live.front().session.reset();
            m_live.pop_front();
        }
        m_released.clear();
    }
    SessionList(const SessionList&) = delete;
    SessionList& operator=(const SessionList&) = delete;

    int32_t Add(int32_t handle, std::unique_ptr<Session> session) {
        m_live.push_front(Entry{handle, std::move(session)});
        return handle;
    }
    Entry* Find(int32_t handle) {
        for (auto& entry : m_live)
            if (entry.handle == handle) return &entry;
        return nullptr;
    }
    bool Empty() const { return m_live.empty(); }
    // Ends a session: its handle names nothing any more. The object is deleted now, or when the
    // last call still running on it returns, so no call loses its object underneath it.
    void Release(Entry* entry) {
        for (auto it = m_live.begin(); it != m_live.end(); ++it) {
            if (&*it != entry) continue;
            if (entry->calls > 0) {
                entry->released = true;
                m_released.splice(m_released.end(), m_live, it);
            } else {
                it->session.reset();
                m_live.erase(it);
            }
            return;
        }
    }
    void Enter(Entry* entry) { ++entry->calls; }
    void Leave(Entry* entry) {
        if (--entry->calls > 0 || !entry->released) return;
        for (auto it = m_released.begin(); it != m_released.end(); ++it) {
            if (&*it != entry) continue;
            it->session.reset();
            m_released.erase(it);
            return;
        }
    }

  private:
    std::list<Entry> m_live;
    std::list<Entry> m_released;
};

// Made at the first use, after the message log, so at unload its sessions end (POP3 first,
// then SMTP) while the log still records their last trace lines.
class SessionRegistry {
  public:
    template <class Session> SessionList<Session>& ListOf();
    // Registers a new session of its family under a fresh handle.
    template <class Session> int32_t Add(std::unique_ptr<Session> session) {
        return ListOf<Session>().Add(NewHandle(), std::move(session));
    }

  private:
    int32_t NewHandle();

    SessionList<CSmtp> m_smtp;
    SessionList<CPop3> m_pop3;
    int32_t m_lastHandle = 0;
};

template <> inline SessionList<CSmtp>& SessionRegistry::ListOf<CSmtp>() {
    return m_smtp;
}
template <> inline SessionList<CPop3>& SessionRegistry::ListOf<CPop3>() {
    return m_pop3;
}

SessionRegistry& Sessions();

} // namespace vellum
