// Exports that create, log in, query, time and end POP3 sessions.
#include "vellum16.h"

#include "core/frame.h"
#include "pop3/pop3_session.h"

using namespace vellum;

extern "C" {

int32_t POP3_NEWHANDLE(void) {
    return LoginFrame(
        []() -> int32_t { return Lib().pop3Sessions.Add(std::make_unique<CPop3>()); });
}

} // extern "C"

extern "C" int32_t POP3_QUIT(int32_t handle) {
    return SessionFrame<CPop3>(
        Family::Pop3, Frame::WithReply, handle, [](CPop3& s) -> int32_t { return s.Quit(); }, true);
}
