/*
 * Owns the library's one state object and the life of its sessions. Add issues the handle that
 * Find resolves, and Enter and Leave count the calls running on an entry. Release deletes an idle
 * session at once, or parks a busy one until its last Leave.
 */
#include "core/library.h"

#include "smtp/smtp_session.h"

#include <limits>

namespace vellum {
namespace {

LibraryState g_library;
int32_t g_lastHandle = 0; // handles are unique among the live sessions of both families

} // namespace

LibraryState& Lib() {
    return g_library;
}
CMsgLog& MsgLog() {
    return g_library.msgLog;
}

SessionList::~SessionList() {
    while (!m_live.empty()) {
        m_live.front().session.reset();
        m_live.pop_front();
    }
    m_released.clear();
}

int32_t SessionList::Add(std::unique_ptr<CSmtp> session) {
    auto inUse = [](int32_t h) {
        return Lib().smtpSessions.Find(h) != nullptr || Lib().pop3Sessions.Find(h) != nullptr;
    };
    do {
        // After 2147483647 numbering restarts at 1, so zero and negative handles are never issued;
        // the loop skips handles still live in either family.
        g_lastHandle = g_lastHandle == std::numeric_limits<int32_t>::max() ? 1 : g_lastHandle + 1;
    } while (inUse(g_lastHandle));
    m_live.push_front(SessionEntry{g_lastHandle, std::move(session)});
    return g_lastHandle;
}

SessionEntry* SessionList::Find(int32_t handle) {
    for (auto& entry : m_live)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

void SessionList::Release(SessionEntry* entry) {
    for (auto it = m_live.begin(); it != m_live.end(); ++it) {
        if (&*it != entry) continue;
        if (entry->calls > 0) {
            entry->released = true;
            // splice relinks the node without moving the entry, so pointers held by running calls
            // stay valid.
            m_released.splice(m_released.end(), m_live, it);
        } else {
            it->session.reset();
            m_live.erase(it);
        }
        return;
    }
}

void SessionList::Leave(SessionEntry* entry) {
    // With two nested calls, the inner Leave lowers the count to 1 and deletes nothing.
    if (--entry->calls > 0 || !entry->released) return;
    for (auto it = m_released.begin(); it != m_released.end(); ++it) {
        if (&*it != entry) continue;
        it->session.reset();
        m_released.erase(it);
        return;
    }
}

} // namespace vellum
