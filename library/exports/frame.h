// SPDX-License-Identifier: MIT
// The export frame: the steps every export runs around its operation, written once.
#pragma once

#include "core/msglog.h"
#include "exports/session_registry.h"

#include <cstdint>
#include <memory>
#include <new>

namespace vellum {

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
template <class Op> int32_t WithoutSession(Op&& op) noexcept {
    return Guarded([&]() -> int32_t {
        MsgLog().ClearLastMsg();
        return op();
    });
}

enum class Frame {
    WithReply,        // clear the reply first, record it as I2105 afterwards
    WithReplyNoClear, // record the reply afterwards, but keep what an earlier call left
    WithoutReply,     // handle checks only
};

// Exports with a handle of the Session family (CSmtp or CPop3). With endsSession the session is
// deleted and its entry removed after the reply is recorded.
template <class Session, class Op>
int32_t SessionFrame(Frame frame, int32_t handle, Op&& op, bool endsSession = false) noexcept {
    return Guarded([&]() -> int32_t {
        MsgLog().ClearLastMsg();
        SessionCall<Session> call = Sessions().Enter<Session>(handle);
        if (!call) return -1;
        Session& session = *call;
        if (frame == Frame::WithReply) session.ClearReply();
        int32_t result = op(session);
        if (frame != Frame::WithoutReply) session.RecordReply();
        if (endsSession) call.Release();
        return result;
    });
}

template <class Session, class Op> int32_t WithReply(int32_t handle, Op&& op) noexcept {
    return SessionFrame<Session>(Frame::WithReply, handle, op);
}
template <class Session, class Op> int32_t KeepingReply(int32_t handle, Op&& op) noexcept {
    return SessionFrame<Session>(Frame::WithReplyNoClear, handle, op);
}
template <class Session, class Op> int32_t WithoutReply(int32_t handle, Op&& op) noexcept {
    return SessionFrame<Session>(Frame::WithoutReply, handle, op);
}
template <class Session, class Op> int32_t EndingSession(int32_t handle, Op&& op) noexcept {
    return SessionFrame<Session>(Frame::WithReply, handle, op, true);
}

// The log-ins that make their session: made, logged in, then registered with the greeting's
// reply recorded. E2104 when no session can be made or the log-in fails (which disconnected).
// Runs inside WithoutSession.
template <class Session, class Make, class LogIn> int32_t OpenSession(Make&& make, LogIn&& logIn) {
    std::unique_ptr<Session> session;
    try {
        session = make();
    } catch (const std::bad_alloc&) {
        SetLastMsg(MsgCode::E2104);
        return -1;
    }
    if (logIn(*session) != 0) {
        session.reset();
        SetLastMsg(MsgCode::E2104);
        return -1;
    }
    // Registered as in use by this call: its handle is known to other threads from now on.
    SessionCall<Session> call = Sessions().Add(std::move(session));
    call->RecordReply();
    return call.Handle();
}

} // namespace vellum
