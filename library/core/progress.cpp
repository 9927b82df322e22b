// SPDX-License-Identifier: MIT
// The progress hook and the pacing of its calls.
#include "core/progress.h"

#include <mutex>

namespace vellum {
namespace {

// Hook and context change together: a transfer never sees one without the other.
std::mutex g_mutex;
ProgressHook g_hook = nullptr;
void* g_context = nullptr;

} // namespace

void SetProgressHook(ProgressHook hook, void* context) {
    std::lock_guard lock(g_mutex);
    g_hook = hook;
    g_context = hook ? context : nullptr;
}

void CProgress::Start(int64_t total) {
    {
        std::lock_guard lock(g_mutex);
        m_hook = g_hook;
        m_context = g_context;
    }
    m_done = 0;
    m_total = total;
    m_told = -1;
    // The first call comes no sooner than one interval in: short transfers hear only the end.
    if (m_hook != nullptr) m_last = std::chrono::steady_clock::now();
}

void CProgress::Tick() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < kInterval) return;
    m_last = now;
    Tell();
}

void CProgress::Tell() {
    // Counts only grow: a call that would repeat the last one is left out.
    if (m_done == m_told) return;
    m_told = m_done;
    m_hook(m_done, m_total, m_context);
}

void CProgress::Finish() {
    if (m_hook == nullptr) return;
    // Even a transfer that moved nothing has its one call (m_told starts below any count).
    Tell();
    m_hook = nullptr;
}

} // namespace vellum
