// SPDX-License-Identifier: MIT
// The sessions that handles name: one list per family, handles unique across both.
#pragma once

#include "core/msglog.h"
#include "pop3/pop3_session.h"
#include "smtp/smtp_session.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace vellum {

template <class Session> struct SessionEntry {
    int32_t handle = 0;
    std::unique_ptr<Session> session;
    int calls = 0;         // export calls on this session now running (nested ones included)
    bool released = false; // quit while a call was still running on it
};

// One family's sessions. The list owns them; new entries go to the head. The registry's lock is
// held around every use; a session to be deleted is handed back, so that it ends (tracing, closing
// its socket) after the lock is let go.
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

    Entry* Add(int32_t handle, std::unique_ptr<Session> session) {
        m_live.push_front(Entry{handle, std::move(session)});
        return &m_live.front();
    }
    Entry* Find(int32_t handle) {
        for (auto& entry : m_live)
            if (entry.handle == handle) return &entry;
        return nullptr;
    }
    bool Empty() const { return m_live.empty(); }
    // Ends a session: its handle names nothing any more. The object is handed back to be deleted
    // now, or kept until the last call still running on it returns, so no call loses its object
    // underneath it.
    std::unique_ptr<Session> Release(Entry* entry) {
        if (entry->released) return nullptr;
        for (auto it = m_live.begin(); it != m_live.end(); ++it) {
            if (&*it != entry) continue;
            if (entry->calls > 0) {
                entry->released = true;
                m_released.splice(m_released.end(), m_live, it);
                return nullptr;
            }
            std::unique_ptr<Session> ended = std::move(it->session);
            m_live.erase(it);
            return ended;
        }
        return nullptr;
    }
    void Enter(Entry* entry) { ++entry->calls; }
    // The session to delete when this was the last call on a released one.
    std::unique_ptr<Session> Leave(Entry* entry) {
        if (--entry->calls > 0 || !entry->released) return nullptr;
        for (auto it = m_released.begin(); it != m_released.end(); ++it) {
            if (&*it != entry) continue;
            std::unique_ptr<Session> ended = std::move(it->session);
            m_released.erase(it);
            return ended;
        }
        return nullptr;
    }

  private:
    std::list<Entry> m_live;
    std::list<Entry> m_released;
};

class SessionRegistry;

// One export call on a session: the session counts as in use until the call ends, so a quit from
// elsewhere meanwhile deletes it only then. Empty when the handle named no session.
template <class Session> class SessionCall {
  public:
    SessionCall() = default;
    SessionCall(SessionRegistry* registry, SessionEntry<Session>* entry)
        : m_registry(registry), m_entry(entry) {}
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;

    explicit operator bool() const { return m_entry != nullptr; }
    int32_t Handle() const { return m_entry->handle; }
    Session& operator*() const { return *m_entry->session; }
    Session* operator->() const { return m_entry->session.get(); }
    // Ends the session; it is deleted once this call (and any other still running) is over.
    void Release();

  private:
    SessionRegistry* m_registry = nullptr;
    SessionEntry<Session>* m_entry = nullptr;
};

// Made at the first use, after the message log, so at unload its sessions end (POP3 first,
// then SMTP) while the log still records their last trace lines. Export calls on several threads
// share it under one lock, held only while the lists change, never while a session works.
class SessionRegistry {
  public:
    // Registers a new session of its family under a fresh handle; the call that made it runs on
    // it until the returned call ends.
    template <class Session> SessionCall<Session> Add(std::unique_ptr<Session> session) {
        std::lock_guard lock(m_mutex);
        int32_t handle = NewHandle();
        SessionEntry<Session>* entry = ListOf<Session>().Add(handle, std::move(session));
        ListOf<Session>().Enter(entry);
        return SessionCall<Session>(this, entry);
    }
    // A call on the session of the handle; empty, with E2000 (no session of the family at all)
    // or E1200 recorded, when there is none.
    template <class Session> SessionCall<Session> Enter(int32_t handle) {
        std::lock_guard lock(m_mutex);
        SessionList<Session>& sessions = ListOf<Session>();
        if (sessions.Empty()) {
            SetLastMsg(MsgCode::E2000);
            return {};
        }
        SessionEntry<Session>* entry = sessions.Find(handle);
        if (entry == nullptr) {
            SetLastMsg(MsgCode::E1200);
            return {};
        }
        sessions.Enter(entry);
        return SessionCall<Session>(this, entry);
    }

  private:
    template <class Session> friend class SessionCall;
    template <class Session> SessionList<Session>& ListOf();
    int32_t NewHandle();

    // Each hands back the session to delete, if any, which ends outside the lock.
    template <class Session> std::unique_ptr<Session> Leave(SessionEntry<Session>* entry) {
        std::lock_guard lock(m_mutex);
        return ListOf<Session>().Leave(entry);
    }
    template <class Session> std::unique_ptr<Session> Release(SessionEntry<Session>* entry) {
        std::lock_guard lock(m_mutex);
        return ListOf<Session>().Release(entry);
    }

    std::mutex m_mutex;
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

template <class Session> SessionCall<Session>::~SessionCall() {
    if (m_entry != nullptr) m_registry->Leave(m_entry);
}

template <class Session> void SessionCall<Session>::Release() {
    m_registry->Release(m_entry);
}

SessionRegistry& Sessions();

} // namespace vellum
