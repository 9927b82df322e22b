// SPDX-License-Identifier: MIT
// Progress of one long transfer (a message sent or retrieved), told to the caller's hook while
// bytes move, at most every 50 ms, and once at its end.
#pragma once

#include <chrono>
#include <cstdint>

namespace vellum {

using ProgressHook = void (*)(int64_t done, int64_t total, void* context);
// One hook and context for all threads; null removes it.
void SetProgressHook(ProgressHook hook, void* context);

class CProgress {
  public:
    static constexpr std::chrono::milliseconds kInterval{50};

    // A transfer begins: the hook in force now serves it to its end. total: -1 when unknown.
    void Start(int64_t total = -1);
    // Whether a hook hears this transfer (what only it would use need not be worked out).
    bool Active() const { return m_hook != nullptr; }
    // The size became known after the start (before any byte moved).
    void Expect(int64_t total) { m_total = total; }
    // Bytes moved. Without a hook this is all it costs: one test.
    void Add(int64_t bytes) {
        if (m_hook == nullptr) return;
        m_done += bytes;
        Tick();
    }
    // The end of the transfer (complete or not): the hook hears the count once more unless the
    // last call already told it. Later calls do nothing until the next Start.
    void Finish();

  private:
    void Tick();
    void Tell();

    ProgressHook m_hook = nullptr;
    void* m_context = nullptr;
    int64_t m_done = 0;
    int64_t m_total = -1;
    int64_t m_told = -1; // the count the hook heard last
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace vellum
