// SPDX-License-Identifier: MIT
// The one registry of sessions and the handles it gives out.
#include "exports/session_registry.h"

#include <limits>

namespace vellum {

SessionRegistry& Sessions() {
    static SessionRegistry registry;
    return registry;
}

int32_t SessionRegistry::NewHandle() {
    // Handles count up and wrap to 1, skipping any still in use by either family. Called under
    // the lock.
    do {
        m_lastHandle = m_lastHandle == std::numeric_limits<int32_t>::max() ? 1 : m_lastHandle + 1;
    } while (m_smtp.Find(m_lastHandle) != nullptr || m_pop3.Find(m_lastHandle) != nullptr);
    return m_lastHandle;
}

} // namespace vellum
