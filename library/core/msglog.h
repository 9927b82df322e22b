// SPDX-License-Identifier: MIT
// CMsgLog: the last message (one per thread) and the trace log (one for the process).
#pragma once

#include "core/catalogue.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace vellum {

class CMsgLog {
  public:
    static constexpr std::size_t kLastMsgArea = 256; // 255 characters and the zero
    static constexpr std::size_t kTraceArea = 1024;  // a formatted trace text is cut to 1023

    constexpr CMsgLog() = default;
    ~CMsgLog();
    CMsgLog(const CMsgLog&) = delete;
    CMsgLog& operator=(const CMsgLog&) = delete;

    // Last message of the calling thread, as errno is: a thread sees only what its own calls
    // recorded. The first message recorded during a call wins.
    void ClearLastMsg();
    bool HasLastMsg() const;
    std::string_view LastMsg() const;
    int32_t CopyLastMsg(char* buffer, int32_t size) const;

    // Records a catalogue entry; arguments fill its placeholders in order. Texts may be
    // std::string, std::string_view or const char* (null is empty); numbers are integers.
    template <class... Args> void SetLastMsg(MsgCode code, const Args&... args) {
        if (HasLastMsg()) return;
        RecordFormatted(CatalogueFormat(code), Arg(args)...);
    }

    // Trace log, shared by all threads: each entry is written whole, and the log may be opened
    // or closed while other threads trace. Whether it is open is looked at without the lock, so
    // nothing is formatted while tracing is off.
    int OpenLog(const char* fileName, int32_t level);
    int CloseLog();
    bool IsLogOpen() const { return m_traceFile.load(std::memory_order_relaxed) != nullptr; }
    bool SocketTracing() const {
        return IsLogOpen() && (m_logLevel.load(std::memory_order_relaxed) & 2) != 0;
    }
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TraceSocket(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A formatted trace line, written when the log is open (Trace and TraceSocket check first).
    void TraceLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TraceText(std::string_view text) { WriteLog(text.data(), text.size()); }
    void WriteLog(const char* bytes, std::size_t length);

  private:
    // One argument of a catalogue entry, passed as it is: texts are not copied to be formatted.
    struct MsgArg {
        std::string_view text;
        long number = 0;
        bool isText = true;
    };
    static MsgArg Arg(const std::string& s) { return {s}; }
    static MsgArg Arg(std::string_view s) { return {s}; }
    static MsgArg Arg(const char* s) {
        return {s != nullptr ? std::string_view(s) : std::string_view()};
    }
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0> static MsgArg Arg(T v) {
        return {{}, static_cast<int>(v), false};
    }

    template <class... Held> void RecordFormatted(const char* format, const Held&... held) {
        const MsgArg args[] = {held..., MsgArg{}};
        Record(format, args, sizeof...(Held));
    }
    // Formats the entry straight into the calling thread's last message.
    void Record(const char* format, const MsgArg* args, std::size_t count);
    // Formats and writes one trace entry (the callers look whether the log is open).
    void TraceLineV(const char* format, va_list args);
    // Writes one entry; the caller holds m_traceMutex.
    void WriteLocked(const char* bytes, std::size_t length);

    std::mutex m_traceMutex; // held while the log is written, opened or closed
    std::atomic<std::FILE*> m_traceFile = nullptr;
    std::atomic<uint16_t> m_logLevel = 0;
};

#if defined(__GNUC__) && !defined(__clang__)
// With the log closed a trace line costs a test where it is written: nothing is called, and its
// arguments go nowhere.
__attribute__((always_inline)) inline void CMsgLog::Trace(const char* format, ...) {
    if (IsLogOpen()) TraceLine(format, __builtin_va_arg_pack());
}
__attribute__((always_inline)) inline void CMsgLog::TraceSocket(const char* format, ...) {
    if (SocketTracing()) TraceLine(format, __builtin_va_arg_pack());
}
#endif

// The one instance. It is made before and destroyed after every session, which traces its end.
CMsgLog& MsgLog();

// Shorthands used throughout the library.
template <class... Args> void SetLastMsg(MsgCode code, const Args&... args) {
    MsgLog().SetLastMsg(code, args...);
}

} // namespace vellum
