// The export frame: the steps every export runs around its operation, written once.
#pragma once

#include "core/library.h"
#include "smtp/smtp_session.h"

#include <climits>
#include <cstdint>
#include <new>

namespace vellum {

enum class Family { Smtp, Pop3 };

enum class Frame {
    WithReply,        // clear the reply first, record it as I2105 afterwards
    WithReplyNoClear, // record the reply afterwards, but keep what an earlier call left
    WithoutReply,     // handle checks only
};

inline SessionList& SessionsOf(Family family) {
    return family == Family::Smtp ? Lib().smtpSessions : Lib().pop3Sessions;
}

// A wide count or size as an export result: beyond 31 bits it stays at the largest value rather
// than wrap negative (which would read as a failure).
inline int32_t ExportResult(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Nothing is thrown across the C boundary: a failure to allocate is reported as such.
template <class Op> int32_t Guarded(Op&& op) noexcept {
    try {
        return op();
    } catch (const std::bad_alloc&) {
        SetLastMsg(MsgCode::S2003);
    } catch (...) {
        SetLastMsg(MsgCode::E0300);
    }
    return -1;
}

// Exports without a handle that can record a message: the last message is emptied first.
template <class Op> int32_t LoginFrame(Op&& op) noexcept {
    return Guarded([&]() -> int32_t {
        MsgLog().ClearLastMsg();
        return op();
    });
}

// Exports with a handle. Session is CSmtp or a class derived from it (the family's own).
// With endsSession the session is deleted and its entry removed after the reply is recorded.
template <class Session, class Op>
int32_t SessionFrame(Family family, Frame frame, int32_t handle, Op&& op,
                     bool endsSession = false) noexcept {
    return Guarded([&]() -> int32_t {
        MsgLog().ClearLastMsg();
        SessionList& sessions = SessionsOf(family);
        if (sessions.Empty()) {
            SetLastMsg(MsgCode::E2000);
            return -1;
        }
        SessionEntry* entry = sessions.Find(handle);
        if (entry == nullptr) {
            SetLastMsg(MsgCode::E1200);
            return -1;
        }
        struct Call {
            SessionList& list;
            SessionEntry* entry;
            ~Call() { list.Leave(entry); }
        } call{sessions, entry};
        sessions.Enter(entry);
        Session& session = static_cast<Session&>(*entry->session);
        if (frame == Frame::WithReply) session.ClearReply();
        int32_t result = op(session);
        if (frame != Frame::WithoutReply) session.RecordReply();
        if (endsSession && !entry->released) sessions.Release(entry);
        return result;
    });
}

} // namespace vellum
