// SPDX-License-Identifier: MIT
// Exports of the library as a whole: version, default time-out, last message, trace log, hooks.
#include "vellum16.h"

#include "core/ask.h"
#include "core/progress.h"
#include "core/settings.h"
#include "exports/arguments.h"
#include "exports/frame.h"
#include "net/winsock.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <unistd.h>

using namespace vellum;

namespace {

// The code's number from "E2104 Error ...": the four digits after its letter; 0 for no code.
int32_t CodeNumber(std::string_view message) {
    if (message.size() < 5 || !std::isupper(static_cast<unsigned char>(message[0]))) return 0;
    int32_t number = 0;
    for (std::size_t i = 1; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(message[i]))) return 0;
        number = number * 10 + (message[i] - '0');
    }
    return number;
}

} // namespace

extern "C" {

int32_t WEP(int32_t reason) {
    // Any reason but "freed" (0) and "shutdown" (1) sounds the default beep.
    int16_t r = static_cast<int16_t>(reason);
    if (r != 0 && r != 1 && isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
    return 1;
}

int32_t SMTP_VERSION(void) {
    return 211;
}

int32_t SMTP_DEFAULTTIMEOUT(int32_t seconds) {
    int32_t previous = Settings().defaultTimeout;
    Settings().defaultTimeout = seconds;
    return previous;
}

int32_t SMTP_LASTMSG(char* buffer, int32_t size) {
    return Guarded([&] { return MsgLog().CopyLastMsg(buffer, size); });
}

int32_t POP3_LASTMSG(char* buffer, int32_t size) {
    return Guarded([&] { return MsgLog().CopyLastMsg(buffer, size); });
}

int32_t SMTP_LASTCODE(void) {
    return Guarded([] { return CodeNumber(MsgLog().LastMsg()); });
}

int32_t SMTP_ENABLELOG(const char* fileName, int32_t level) {
    return Guarded([&] { return static_cast<int32_t>(MsgLog().OpenLog(fileName, level)); });
}

int32_t SMTP_DISABLELOG(void) {
    return Guarded([&] { return static_cast<int32_t>(MsgLog().CloseLog()); });
}

int32_t SMTP_SETTIMEZONE(const char* zone) {
    return Guarded([&] {
        // The text goes verbatim into every Date line: a line break would add header lines.
        if (HasLineBreak(Text(zone))) return -1;
        Settings().timeZone = Text(zone);
        return 0;
    });
}

int32_t SMTP_SETBLOCKINGHOOK(VELLUM16_BLOCKINGHOOK hook, void* context) {
    net::SetBlockingHook(hook, context);
    return 0;
}

int32_t SMTP_CANCELWAITS(void) {
    // Only this thread's waits: the others' waits live on their own stacks.
    return net::CancelAllBlockingCalls();
}

int32_t SMTP_SETASKHOOK(VELLUM16_ASKHOOK ask, void* context) {
    SetAskHook(ask, context);
    return 0;
}

int32_t SMTP_SETPROGRESSHOOK(VELLUM16_PROGRESSHOOK hook, void* context) {
    SetProgressHook(hook, context);
    return 0;
}

} // extern "C"
