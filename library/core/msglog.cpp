// SPDX-License-Identifier: MIT
// The last message (first one of a call wins) and the time-stamped trace file.
#include "core/msglog.h"

#include "core/copyout.h"
#include "core/format.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

namespace vellum {
namespace {

// Constant-initialised, so it exists before any other object of the library is made.
constinit CMsgLog g_msgLog;

// The calling thread's last message. A plain array: a thread-local object with a destructor
// would keep the library loaded after dlclose while its thread lives, and the sessions ended at
// unload still record into it.
struct LastMsgText {
    char text[CMsgLog::kLastMsgArea];
    std::size_t length;
};
constinit thread_local LastMsgText t_lastMsg{};

} // namespace

CMsgLog& MsgLog() {
    return g_msgLog;
}

CMsgLog::~CMsgLog() {
    CloseLog();
}

void CMsgLog::ClearLastMsg() {
    t_lastMsg.length = 0;
}

bool CMsgLog::HasLastMsg() const {
    return t_lastMsg.length != 0;
}

std::string_view CMsgLog::LastMsg() const {
    return {t_lastMsg.text, t_lastMsg.length};
}

int32_t CMsgLog::CopyLastMsg(char* buffer, int32_t size) const {
    return CopyOut(LastMsg(), buffer, size);
}

void CMsgLog::Record(const char* format, ...) {
    if (HasLastMsg()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(kLastMsgArea, format, args); // at most kLastMsgArea - 1 long
    va_end(args);
    std::memcpy(t_lastMsg.text, text.data(), text.size());
    t_lastMsg.length = text.size();
    Trace("Set LastMsg: %s\n", text.c_str());
}

int CMsgLog::OpenLog(const char* fileName, int32_t level) {
    std::lock_guard lock(m_traceMutex);
    if (std::FILE* old = m_traceFile.exchange(nullptr)) std::fclose(old);
    if (fileName == nullptr || *fileName == '\0') return -1;
    std::FILE* file = std::fopen(fileName, "w");
    if (file == nullptr) return -1;
    m_logLevel = static_cast<uint16_t>(level);
    m_traceFile = file;
    return 0;
}

int CMsgLog::CloseLog() {
    std::lock_guard lock(m_traceMutex);
    std::FILE* file = m_traceFile.load();
    if (file == nullptr) return -1;
    static constexpr char kOff[] = "Trace off\n";
    WriteLocked(kOff, sizeof kOff - 1);
    m_traceFile = nullptr;
    std::fflush(file);
    std::fclose(file);
    return 0;
}

void CMsgLog::TraceLine(const char* format, ...) {
    if (m_traceFile == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(kTraceArea, format, args);
    va_end(args);
    TraceText(text);
}

#if !defined(__GNUC__) || defined(__clang__)
void CMsgLog::Trace(const char* format, ...) {
    if (!IsLogOpen()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(kTraceArea, format, args);
    va_end(args);
    TraceText(text);
}

void CMsgLog::TraceSocket(const char* format, ...) {
    if (!SocketTracing()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(kTraceArea, format, args);
    va_end(args);
    TraceText(text);
}
#endif

void CMsgLog::WriteLog(const char* bytes, std::size_t length) {
    if (!IsLogOpen()) return;
    std::lock_guard lock(m_traceMutex);
    WriteLocked(bytes, length);
}

void CMsgLog::WriteLocked(const char* bytes, std::size_t length) {
    // Looked at again under the lock: another thread may have closed the log meanwhile.
    std::FILE* file = m_traceFile.load(std::memory_order_relaxed);
    if (file == nullptr) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(file, "%d/%d/%d %.2d:%.2d:%.2d ", local.tm_mon + 1, local.tm_mday,
                 local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    // Entries are written whole whatever their length; write errors never fail an operation.
    if (length > 0 && bytes != nullptr) {
        (void)std::fwrite(bytes, 1, length, file);
        if (bytes[length - 1] != '\n') std::fputc('\n', file);
    }
}

} // namespace vellum
