// SPDX-License-Identifier: MIT
// Exports of the auxiliary commands: NOOP, VRFY, EXPN, HELP and RSET.
#include "vellum16.h"

#include "exports/arguments.h"
#include "exports/frame.h"

using namespace vellum;

extern "C" {

int32_t SMTP_NOOP(int32_t handle) {
    return WithReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.Noop(); });
}

int32_t SMTP_VERIFY(int32_t handle, const char* address, char* buffer, int32_t size) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // The address becomes part of the VRFY command line, which a line break would cut in two,
        // so it is refused with -1 before Verify runs and before the buffer is handed on.
        if (!LineBreakFree(Text(address), "VRFY")) return -1;
        return s.Verify(Text(address), buffer, size);
    });
}

int32_t SMTP_EXPAND(int32_t handle, const char* listName, char* buffer, int32_t size) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // The same guard as in SMTP_VERIFY, with EXPN as the label for the list name.
        if (!LineBreakFree(Text(listName), "EXPN")) return -1;
        return s.Expand(Text(listName), buffer, size);
    });
}

int32_t SMTP_HELP(int32_t handle, const char* topic, char* buffer, int32_t size) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        if (!LineBreakFree(Text(topic), "HELP")) return -1;
        return s.Help(Text(topic), buffer, size);
    });
}

int32_t SMTP_ABORT(int32_t handle) {
    // RSET drops the mail under way but leaves the connection open, so the handle stays good and
    // SMTP_QUIT is still needed to end the session.
    return WithReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.Abort(); });
}

} // extern "C"
