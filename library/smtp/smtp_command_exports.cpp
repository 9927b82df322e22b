// Exports of the auxiliary commands.
#include "vellum16.h"

#include "core/frame.h"
#include "core/text.h"
#include "smtp/smtp_session.h"

using namespace vellum;

namespace {

// Runs op on the session behind the handle; op's result becomes the export's.
template <class Op> int32_t Smtp(int32_t handle, Op&& op) {
    return SessionFrame<CSmtp>(Family::Smtp, Frame::WithReply, handle, op);
}

} // namespace

extern "C" {

int32_t SMTP_NOOP(int32_t handle) {
    return Smtp(handle, [](CSmtp& s) -> int32_t { return s.Noop(); });
}

int32_t SMTP_VERIFY(int32_t handle, const char* address, char* buffer, int32_t size) {
    return Smtp(handle, [&](CSmtp& s) -> int32_t {
        // The address goes into the command line as it stands, so a line break in it would start a
        // second command.
        if (!LineBreakFree(Text(address), "VRFY")) return -1;
        return s.Verify(Text(address), buffer, size);
    });
}

int32_t SMTP_EXPAND(int32_t handle, const char* listName, char* buffer, int32_t size) {
    return Smtp(handle, [&](CSmtp& s) -> int32_t {
        if (!LineBreakFree(Text(listName), "EXPN")) return -1;
        // Unlike VRFY, a reply outside class 2 also records E2100, yet its text is still copied
        // out.
        return s.Expand(Text(listName), buffer, size);
    });
}

int32_t SMTP_HELP(int32_t handle, const char* topic, char* buffer, int32_t size) {
    return Smtp(handle, [&](CSmtp& s) -> int32_t {
        if (!LineBreakFree(Text(topic), "HELP")) return -1;
        // If the connection is lost before the reply is whole, the buffer gets an empty text and
        // the result is -1.
        return s.Help(Text(topic), buffer, size);
    });
}

int32_t SMTP_ABORT(int32_t handle) {
    // During open data this closes the connection and returns -1; otherwise it sends RSET and the
    // session stays usable.
    return Smtp(handle, [](CSmtp& s) -> int32_t { return s.Abort(); });
}

} // extern "C"
