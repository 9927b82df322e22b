// The last message (first one of a call wins) and the time-stamped trace file.
#include "core/msglog.h"

#include "core/copyout.h"
#include "core/format.h"

#include <cstdarg>
#include <ctime>

namespace vellum {
namespace {

// Constant-initialised, so it exists before any other object of the library is made.
constinit CMsgLog g_msgLog;

} // namespace

CMsgLog& MsgLog() {
    return g_msgLog;
}

CMsgLog::~CMsgLog() {
    CloseLog();
}

int32_t CMsgLog::CopyLastMsg(char* buffer, int32_t size) const {
    return CopyOut(m_lastMsg, buffer, size);
}

void CMsgLog::Record(const char* format, ...) {
    if (HasLastMsg()) return;
    va_list args;
    va_start(args, format);
    m_lastMsg = FormatV(kLastMsgArea, format, args);
    va_end(args);
    Trace("Set LastMsg: %s\n", m_lastMsg.c_str());
}

int CMsgLog::OpenLog(const char* fileName, int32_t level) {
    if (m_traceFile != nullptr) {
        std::fclose(m_traceFile);
        m_traceFile = nullptr;
    }
    if (fileName == nullptr || *fileName == '\0') return -1;
    std::FILE* file = std::fopen(fileName, "w");
    if (file == nullptr) return -1;
    m_traceFile = file;
    m_logLevel = static_cast<uint16_t>(level);
    return 0;
}

int CMsgLog::CloseLog() {
    if (m_traceFile == nullptr) return -1;
    TraceText("Trace off\n");
    std::fflush(m_traceFile);
    std::fclose(m_traceFile);
    m_traceFile = nullptr;
    return 0;
}

void CMsgLog::Trace(const char* format, ...) {
    if (m_traceFile == nullptr) return;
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

void CMsgLog::WriteLog(const char* bytes, std::size_t length) {
    if (m_traceFile == nullptr) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(m_traceFile, "%d/%d/%d %.2d:%.2d:%.2d ", local.tm_mon + 1, local.tm_mday,
                 local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    // Entries are written whole whatever their length; write errors never fail an operation.
    if (length > 0 && bytes != nullptr) {
        (void)std::fwrite(bytes, 1, length, m_traceFile);
        if (bytes[length - 1] != '\n') std::fputc('\n', m_traceFile);
    }
}

} // namespace vellum
