// SPDX-License-Identifier: MIT
// The envelope: MAIL FROM, one RCPT TO per address, and the recipients kept for the header.
#include "core/msglog.h"
#include "smtp/address_parser.h"
#include "smtp/smtp_session.h"

namespace vellum {

int16_t CSmtp::MailFrom() {
    MsgLog().Trace("CSmtp::MailFrom. State = %d\n", TracedState());
    if (!InState(SessionState::Ready)) return -1;
    // BODY=8BITMIME only where the server offers it and the mail needs it.
    const bool eightBit = m_features.eightBitMail && m_features.Has("8BITMIME");
    m_features.eightBitMail = false;
    if (Command(CommandLine({"MAIL FROM: ", m_sender, eightBit ? " BODY=8BITMIME" : "", "\r\n"})) ==
        2) {
        SetState(SessionState::Envelope);
        return 0;
    }
    SetLastMsg(MsgCode::E2100, m_reply);
    return -1;
}

int16_t CSmtp::MailTo(std::string_view address, std::string_view headerForm, int16_t kind) {
    MsgLog().Trace("CSmtp::MailTo. State = %d\n", TracedState());
    if (!InState(SessionState::Envelope)) return -1;
    if (Command(CommandLine({"RCPT TO: ", address, "\r\n"})) == 2) {
        AddRecipient(headerForm, kind);
        return 0;
    }
    SetLastMsg(MsgCode::E2100, m_reply);
    return -1;
}

void CSmtp::AddRecipient(std::string_view headerForm, int16_t kind) {
    std::string* field = kind == 0 ? &m_to : kind == 1 ? &m_cc : kind == 2 ? &m_bcc : nullptr;
    if (field == nullptr) return;
    // One recipient per folded header line.
    if (!field->empty()) *field += ",\r\n    ";
    *field += headerForm;
}

int16_t CSmtp::MailTos(std::string_view addressList, int16_t kind) {
    MsgLog().Trace("CSmtp::MailTos. State = %d\n", TracedState());
    if (!InState(SessionState::Envelope)) return -1;
    CAddressParser parser(addressList);
    // Judged whole before the first RCPT TO: a list that cannot be sent whole sends nothing.
    if (!parser.WellFormed()) {
        SetLastMsg(MsgCode::E2106, addressList);
        return -1;
    }
    int16_t result = 0;
    while (!parser.AtEnd() && result == 0) {
        if (parser.NextAddress() != 0) {
            SetLastMsg(MsgCode::E2106, addressList);
            return -1;
        }
        result = MailTo(parser.Address(), parser.HeaderForm(), kind);
    }
    return result;
}

std::string_view CSmtp::CommandLine(std::initializer_list<std::string_view> parts) {
    m_commandLine.clear();
    for (std::string_view part : parts)
        m_commandLine.append(part);
    return m_commandLine;
}

} // namespace vellum
