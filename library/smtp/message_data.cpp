// SPDX-License-Identifier: MIT
// The DATA phase: the manual way (open, lines, close) and the composed message with its text
// part and attachment parts.
#include "core/msglog.h"
#include "core/text.h"
#include "net/winsock.h"
#include "smtp/attachment.h"
#include "smtp/header_block.h"
#include "smtp/smtp_session.h"

#include <algorithm>

namespace vellum {
namespace {

constexpr std::string_view kEndOfData = "\r\n.\r\n";
// What E2101 and E2102 show of a reply.
constexpr std::size_t kReplyShown = 80;

// The Content-Type and Content-Transfer-Encoding lines of 8-bit text, sent as it is: UTF-8, or
// an unknown 8-bit character set (RFC 1428).
std::string EightBitTextLines(TextKind kind) {
    return std::string("Content-Type: text/plain; charset=\"") +
           (kind == TextKind::Utf8 ? "utf-8" : "unknown-8bit") +
           "\"\r\nContent-Transfer-Encoding: 8bit\r\n";
}

} // namespace

std::string_view CSmtp::LastReplyShown() const {
    std::string_view reply = m_reply;
    reply.remove_prefix(std::min(m_replyStart, reply.size()));
    if (reply.size() <= kReplyShown) return reply;
    // The last line begins after the CR LF of the line before it.
    std::size_t before = reply.size() > 2 ? reply.rfind("\r\n", reply.size() - 3) : reply.npos;
    return before == reply.npos ? reply : reply.substr(before + 2);
}

void CSmtp::ResetAfterFailure() {
    const std::size_t replySize = m_reply.size();
    const std::size_t replyStart = m_replyStart;
    const int16_t code = m_code;
    Abort();
    if (m_reply.size() > replySize) m_reply.resize(replySize);
    m_replyStart = replyStart;
    m_code = code;
}

bool CSmtp::SendData(std::string_view text) {
    if (m_data.Text(m_soc, text)) return true;
    SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
    return false;
}

bool CSmtp::SendEncodedData(std::string_view text) {
    if (m_data.Encoded(m_soc, text)) return true;
    SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
    return false;
}

bool CSmtp::FlushData() {
    // More of the message follows, at the least its end-of-data mark: the system may join the
    // last bytes of this send with it in one segment instead of sending them alone.
    if (m_data.Flush(m_soc, true)) return true;
    SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
    return false;
}

int16_t CSmtp::OpenData() {
    MsgLog().Trace("CSmtp::OpenData. State = %d\n", TracedState());
    if (!InState(SessionState::Envelope)) return -1;
    if (Command("DATA\r\n") == 3) {
        SetState(SessionState::Data);
        m_data.Start();
        return 0;
    }
    SetLastMsg(MsgCode::E2101, LastReplyShown());
    return -1;
}

int16_t CSmtp::SendLine(std::string_view text) {
    MsgLog().Trace("CSmtp::SendLine. State = %d\n", TracedState());
    if (!InState(SessionState::Data)) return -1;
    // Each call hands its text to the system before it returns, so a failure is reported by the
    // call that caused it.
    return SendData(text) && FlushData() ? 0 : -1;
}

int16_t CSmtp::CloseData() {
    MsgLog().Trace("CSmtp::CloseData. State = %d\n", TracedState());
    if (!InState(SessionState::Data)) return -1;
    // Part of the message never went out: ending it now would have the server deliver what it
    // got. Abort gives up the connection instead.
    if (m_data.Failed()) return Abort();
    // The mark goes out in one send with whatever is still gathered (the end of a composed
    // message). A failed send of message text is a failed mail, as any other part of it; the
    // result of the mark alone is not looked at, a lost connection shows in the reply.
    const bool withText = m_data.Gathered() > 0;
    m_data.Encoded(m_soc, kEndOfData);
    if (!m_data.Flush(m_soc) && withText) {
        SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
        return Abort();
    }
    m_data.Release();
    int16_t reply = GetReply();
    if (m_state != SessionState::Closed) SetState(SessionState::Ready);
    // The mail is over: its recipients must not reach the header of the next one.
    ClearMail();
    if (reply == 2) return 0;
    SetLastMsg(MsgCode::E2102, LastReplyShown());
    return reply > 0 ? reply : -1;
}

int16_t CSmtp::SendFinalMail(std::string_view body) {
    MsgLog().Trace("Send Final Mail\n");
    return MailData(HeaderBlock(LocalNow()), body);
}

int16_t CSmtp::MailData(const std::string& headerBlock, std::string_view body) {
    CMsgLog& log = MsgLog();
    log.Trace("CSmtp::MailData. State = %d\n", TracedState());
    if (!FitsServerSize(headerBlock, body) || OpenData() != 0) {
        ResetAfterFailure();
        return -1;
    }
    const bool multipart = !m_attachments.empty();
    // Text with bytes above 127 cannot be called US-ASCII nor 7bit.
    const TextKind kind = KindOf(body);
    std::string boundary;
    std::string textPart = "MIME-Version: 1.0\r\n";
    if (!multipart) {
        log.Trace("CSmtp::MailData. No attachments\n");
        textPart += kind == TextKind::Ascii ? "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                                            : EightBitTextLines(kind);
        textPart += headerBlock;
        textPart += "\r\n";
        textPart += body;
    } else {
        boundary = MakeBoundary();
        textPart += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
        textPart += headerBlock;
        if (!body.empty()) {
            log.Trace("CSmtp::MailData. With attachments and message body\n");
            textPart += "\r\n--" + boundary + "\r\n";
            textPart += kind == TextKind::Ascii
                            ? "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n"
                            : EightBitTextLines(kind);
            textPart += "\r\n";
            textPart += body;
            textPart += "\r\n";
        } else {
            log.Trace("CSmtp::MailData. With attachments and no message body\n");
            textPart += "\r\n";
        }
    }
    log.TraceText(textPart);
    m_data.Expect(ComposedSize(textPart, boundary));
    bool sent = SendData(textPart);
    if (sent && multipart) {
        for (const auto& attachment : m_attachments) {
            if (!SendData("--" + boundary + "\r\n") || Process(*attachment) != 0) {
                sent = false;
                break;
            }
        }
        if (sent) sent = SendData("--" + boundary + "--");
    }
    // What is still gathered goes out with the end-of-data mark (CloseData).
    int16_t result = 0;
    if (!sent) {
        // A message that could not be sent whole must not be ended: the server would deliver
        // what it got. Giving up the connection (in Abort) leaves it undelivered.
        ResetAfterFailure();
        result = -1;
    } else if (CloseData() != 0) {
        ResetAfterFailure();
        result = -1;
    }
    ClearMail();
    return result;
}

int16_t CSmtp::SendMail(std::string_view to, std::string_view cc, std::string_view bcc,
                        std::string_view subject, std::string_view body,
                        std::string_view attachFiles) {
    ClearReply();
    if (m_state == SessionState::Data) {
        // Data left open by the manual way: that message cannot be ended cleanly.
        Abort();
        return -1;
    }
    ResetState();
    m_features.eightBitMail = m_features.Extended() && ComposedIsEightBit({body, subject, to, cc});
    int16_t result = MailFrom();
    if (result == 0) result = MailTos(to, 0);
    if (result == 0 && !cc.empty()) result = MailTos(cc, 1);
    if (result == 0 && !bcc.empty()) result = MailTos(bcc, 2);
    if (result == 0 && !attachFiles.empty()) result = AddAttachList(attachFiles);
    if (result != 0) {
        ResetAfterFailure();
        return result;
    }
    if (!subject.empty()) m_subject = subject;
    return SendFinalMail(body);
}

} // namespace vellum
