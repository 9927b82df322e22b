// CPop3: a POP3 session (derived from CSmtp, which it shares the connection engine with) and the
// reader of one stored message.
#pragma once

#include "mailfile/stored_message.h"
#include "smtp/smtp_session.h"

#include <cstdint>
#include <string>

namespace vellum {

class CPop3 : public CSmtp, public CStoredMessage {
  public:
    CPop3();
    ~CPop3() override;

    int16_t GetReply() override;

    std::string m_replyLine;
    std::string m_results;
    int64_t m_resultsSize = 0;
};

} // namespace vellum
