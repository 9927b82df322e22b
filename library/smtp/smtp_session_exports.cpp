// Exports that open an SMTP session, give its reply and reply code, and end it.
#include "vellum16.h"

#include "core/frame.h"
#include "core/text.h"
#include "smtp/smtp_session.h"

#include <memory>
#include <new>

using namespace vellum;

namespace {

// Opens SMTP sessions and lets callers work with them through integer handles. Both log-in exports
// go through Login, which checks the texts, connects a CSmtp and adds it to Lib().smtpSessions;
// the handle it returns is what the remaining exports take. Those run a lambda on the session
// through SessionFrame, with Frame::WithReply for the quit and Frame::WithoutReply for the others.
bool LoginTextsSafe(const char* fullName, const char* user, const char* domain) {
    return LineBreakFree(Text(domain), "HELO") && LineBreakFree(Text(user), "MAIL FROM") &&
           LineBreakFree(Text(fullName), "From");
}

int32_t Login(const char* host, const uint16_t* port, const char* fullName, const char* user,
              const char* domain) {
    return LoginFrame([&]() -> int32_t {
        if (!LoginTextsSafe(fullName, user, domain)) return -1;
        std::unique_ptr<CSmtp> session;
        try {
            session = std::make_unique<CSmtp>(fullName, user, domain);
        } catch (const std::bad_alloc&) {
            SetLastMsg(MsgCode::E2104); // no session could be made
            return -1;
        }
        // A null port pointer picks the overload that takes the host alone.
        int16_t result = port ? session->Connect(host, *port) : session->Connect(host);
        if (result != 0) {
            // The session is destroyed before the message is set, so nothing its teardown records
            // can replace E2104.
            session.reset();
            SetLastMsg(MsgCode::E2104);
            return -1;
        }
        // The plain pointer is taken first because the move below leaves `session` empty, and
        // RecordReply still needs the object.
        CSmtp* made = session.get();
        int32_t handle = Lib().smtpSessions.Add(std::move(session));
        made->RecordReply();
        return handle;
    });
}

template <class Op> int32_t Smtp(Frame frame, int32_t handle, Op&& op) {
    return SessionFrame<CSmtp>(Family::Smtp, frame, handle, op);
}

} // namespace

extern "C" {

int32_t SMTP_LOGINMAIL(const char* host, const char* fullName, const char* user,
                       const char* domain) {
    return Login(host, nullptr, fullName, user, domain);
}

int32_t SMTP_LOGINMAILPORT(const char* host, int32_t port, const char* fullName, const char* user,
                           const char* domain) {
    // Keeps the low 16 bits only: 65561 becomes port 25.
    const uint16_t low = static_cast<uint16_t>(port);
    return Login(host, &low, fullName, user, domain);
}

int32_t SMTP_GETREPLY(int32_t handle, char* buffer, int32_t size) {
    return Smtp(Frame::WithoutReply, handle, [&](CSmtp& s) { return s.CopyReply(buffer, size); });
}

int32_t SMTP_REPLYCODE(int32_t handle) {
    return Smtp(Frame::WithoutReply, handle, [](CSmtp& s) -> int32_t { return s.Code(); });
}

int32_t SMTP_SETTIMEOUT(int32_t handle, int32_t seconds) {
    return Smtp(Frame::WithoutReply, handle, [&](CSmtp& s) { return s.SetTimeout(seconds); });
}

int32_t SMTP_QUIT(int32_t handle) {
    return SessionFrame<CSmtp>(
        Family::Smtp, Frame::WithReply, handle, [](CSmtp& s) -> int32_t { return s.Quit(); }, true);
}

} // extern "C"
