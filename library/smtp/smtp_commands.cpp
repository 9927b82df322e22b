// SPDX-License-Identifier: MIT
// The server's small commands: NOOP, VRFY, EXPN, HELP and RSET, apart from the mail itself.
#include "core/copyout.h"
#include "core/msglog.h"
#include "smtp/smtp_session.h"

namespace vellum {

bool CSmtp::CanSendCommand() const {
    if (m_state != SessionState::Data && m_state != SessionState::Closed) return true;
    SetLastMsg(m_state == SessionState::Closed ? MsgCode::E2107 : MsgCode::E2103);
    return false;
}

int32_t CSmtp::ReplyInto(const std::string& command, bool judged, char* buffer, int32_t size) {
    if (CanSendCommand()) {
        int16_t result = Command(command);
        // A connection lost on the way leaves no reply to hand out, only a cut one.
        if (m_state != SessionState::Closed) {
            if (result != 2 && judged) SetLastMsg(MsgCode::E2100, m_reply);
            return CopyReply(buffer, size);
        }
    }
    CopyOut(std::string_view(), buffer, size);
    return -1;
}

int16_t CSmtp::Noop() {
    MsgLog().Trace("CSmtp::Noop\n");
    if (!CanSendCommand()) return -1;
    if (Command("NOOP\r\n") == 2) return 0;
    SetLastMsg(MsgCode::E2100, m_reply);
    return -1;
}

int32_t CSmtp::Verify(std::string_view address, char* buffer, int32_t size) {
    std::string command = "VRFY " + std::string(address) + "\r\n";
    MsgLog().Trace("CSmtp::Verify %.*s\n", TracedLength(address), TracedText(address));
    // Whatever the server answered, the caller reads it from the reply code.
    return ReplyInto(command, false, buffer, size);
}

int32_t CSmtp::Expand(std::string_view listName, char* buffer, int32_t size) {
    std::string command = "EXPN " + std::string(listName) + "\r\n";
    MsgLog().Trace("CSmtp::Expand %.*s\n", TracedLength(listName), TracedText(listName));
    return ReplyInto(command, true, buffer, size);
}

int32_t CSmtp::Help(std::string_view topic, char* buffer, int32_t size) {
    // No blank without a topic: servers that hold to the command syntax refuse "HELP ".
    std::string command = topic.empty() ? "HELP\r\n" : "HELP " + std::string(topic) + "\r\n";
    MsgLog().Trace("CSmtp::Help %.*s\n", TracedLength(topic), TracedText(topic));
    return ReplyInto(command, true, buffer, size);
}

int16_t CSmtp::Abort() {
    MsgLog().Trace("CSmtp::Abort\n");
    if (m_state == SessionState::Data) {
        // Inside open data RSET would only be message text. The connection is given up instead,
        // so the message, whose end was never sent, is not delivered.
        LostServerConnect();
        SetState(SessionState::Closed);
        m_data.Release();
        ClearMail();
        return -1;
    }
    int16_t result = -1;
    if (CanSendCommand()) {
        result = 0;
        if (Command("RSET\r\n") != 2) {
            SetLastMsg(MsgCode::E2100, m_reply);
            result = -1;
        }
        // Even a refused RSET ends the mail; a connection lost on the way stays given up.
        if (m_state != SessionState::Closed) SetState(SessionState::Ready);
    }
    ClearMail();
    return result;
}

void CSmtp::ResetState() {
    MsgLog().Trace("CSmtp::ResetState\n");
    if (m_state != SessionState::Ready) Abort();
}

void CSmtp::ClearMail() {
    MsgLog().Trace("Clear Mail\n");
    m_to.clear();
    m_cc.clear();
    m_bcc.clear();
    m_subject.clear();
    m_date.clear();
    ClearAttachedList();
}

} // namespace vellum
