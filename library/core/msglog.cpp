// SPDX-License-Identifier: MIT
// The last message (first one of a call wins) and the time-stamped trace file.
#include "core/msglog.h"

#include "core/copyout.h"
#include "core/format.h"

#include <algorithm>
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

void CMsgLog::Record(const char* format, const MsgArg* args, std::size_t count) {
    if (HasLastMsg()) return;
    // The catalogue's formats: literal text, "%%", "%s" with an optional "-" and precision, and
    // "%d". A text ends at its first NUL, as a C string would.
    char* const out = t_lastMsg.text;
    constexpr std::size_t kLimit = kLastMsgArea - 1;
    std::size_t length = 0;
    std::size_t argument = 0; // the next of args
    auto put = [&](const char* bytes, std::size_t n) {
        n = std::min(n, kLimit - length);
        if (n == 0) return;
        std::memcpy(out + length, bytes, n);
        length += n;
    };
    for (const char* p = format; *p != '\0' && length < kLimit; ++p) {
        if (*p != '%' || p[1] == '%') {
            if (*p == '%') ++p;
            // Literal text up to the next conversion.
            const char* const conversion = ::strchrnul(p + 1, '%');
            put(p, static_cast<std::size_t>(conversion - p));
            p = conversion - 1;
            continue;
        }
        ++p;
        if (*p == '-') ++p;
        std::size_t precision = kLimit;
        if (*p == '.') {
            precision = 0;
            while (p[1] >= '0' && p[1] <= '9')
                precision = precision * 10 + static_cast<std::size_t>(*++p - '0');
            ++p;
        }
        const MsgArg arg = argument < count ? args[argument++] : MsgArg{};
        if (*p == 's') {
            std::string_view text = arg.isText ? arg.text : std::string_view();
            if (const void* nul =
                    text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size()))
                text = text.substr(
                    0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
            put(text.data(), std::min(text.size(), precision));
        } else if (*p == 'd') {
            char digits[24];
            const int n = std::snprintf(digits, sizeof digits, "%ld", arg.isText ? 0L : arg.number);
            put(digits, static_cast<std::size_t>(n));
        } else {
            break; // no catalogue entry has another conversion
        }
    }
    out[length] = '\0';
    t_lastMsg.length = length;
    Trace("Set LastMsg: %s\n", out);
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

void CMsgLog::TraceLineV(const char* format, va_list args) {
    TraceText(FormatV(kTraceArea, format, args));
}

void CMsgLog::TraceLine(const char* format, ...) {
    if (m_traceFile == nullptr) return;
    va_list args;
    va_start(args, format);
    TraceLineV(format, args);
    va_end(args);
}

#if !defined(__GNUC__) || defined(__clang__)
void CMsgLog::Trace(const char* format, ...) {
    if (!IsLogOpen()) return;
    va_list args;
    va_start(args, format);
    TraceLineV(format, args);
    va_end(args);
}

void CMsgLog::TraceSocket(const char* format, ...) {
    if (!SocketTracing()) return;
    va_list args;
    va_start(args, format);
    TraceLineV(format, args);
    va_end(args);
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
