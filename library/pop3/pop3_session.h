// SPDX-License-Identifier: MIT
// CPop3: a POP3 session (derived from CSmtp, which it shares the connection engine with) and the
// reader of one stored message.
#pragma once

#include "mailfile/stored_message.h"
#include "pop3/listed_sizes.h"
#include "smtp/smtp_session.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vellum {

// The POP3 commands the session sends; their texts live in one table (pop3_session.cpp).
enum class Pop3Command {
    User,
    Pass,
    Stat,
    List,
    ListOne,
    Retr,
    Top,
    Dele,
    Last,
    Rset,
    Noop,
    Capa,
    Stls
};

class CPop3 : public CSmtp, public CStoredMessage {
  public:
    CPop3();
    ~CPop3() override;

    // 2 for a "+OK" line, -1 for anything else.
    int16_t GetReply() override;

    // USER / PASS log-in: 0 when logged in, -1 otherwise (the connection is then closed).
    int16_t Login(const char* host, uint16_t port, std::string_view user,
                  std::string_view password);
    int16_t Login(const char* host, std::string_view user, std::string_view password);
    // Secure log-in (pop3/pop3_secure.cpp): plain, STLS or TLS from the first byte, then USER/PASS,
    // APOP, or AUTH PLAIN / XOAUTH2. 0 when logged in, -1 otherwise (the connection is then
    // closed).
    int16_t LoginSecure(const char* host, uint16_t port, Security security,
                        std::string_view mechanism, std::string_view user, std::string_view secret);
    // CAPA on a logged-in session: its lines, each with CR LF (copy-out rule); -1 when refused.
    int32_t Capabilities(char* buffer, int32_t size);

    // The first number of the "+OK" line, or -1.
    int32_t Query(Pop3Command command, int32_t number = 0);
    // 0 for "+OK", -1 otherwise.
    int16_t Execute(Pop3Command command, int32_t number = 0);

    int32_t GetFirstNumber() const;
    int32_t GetSecondNumber() const;

    // Mailbox commands.
    int32_t MailSize(int32_t number);
    int32_t ListMails();
    int32_t RetrResults();
    // The answer's lines into the file; retrieved: the message a RETR brings (its size, when known,
    // is told to the progress hook), 0 for any other answer.
    int64_t WriteToFile(std::FILE* file, int32_t retrieved = 0);
    int64_t RetrMail(int32_t number);
    int64_t MailTop(int32_t number);
    int64_t RetrIntoFile(int32_t number, std::string_view fileName, int16_t replace);

    const std::string& ReplyLine() const { return m_replyLine; }
    const std::string& Results() const { return m_results; }
    int64_t ResultsSize() const { return m_resultsSize; }

  private:
    // The command text of a table entry, with its CR LF.
    static std::string CommandText(Pop3Command command, std::string_view argument);
    static std::string CommandText(Pop3Command command, int32_t number);
    // Query and Execute: sends a mailbox command in the ready state; 2 for "+OK".
    int16_t Send(Pop3Command command, int32_t number, const char* traceName);
    // Retrieval into a temporary stored message, shared by RETR and TOP.
    int64_t RetrieveStored(Pop3Command command, int32_t number, const char* traceName);
    // The multi-line answer into the descriptor, or into the stream when there is none
    // (retrieved as for WriteToFile): the bytes written, or -1 when the answer ended early or a
    // write failed (the rest of the answer is then read and dropped).
    int64_t WriteAnswer(int fd, std::FILE* file, int32_t retrieved = 0);
    // Reads and drops the rest of a multi-line answer, so the next command starts in step.
    void DropAnswer();
    // The log-in step of LoginSecure: false with the reason recorded.
    bool Authenticate(const std::string& mechanism, std::string_view user, std::string_view secret,
                      std::string_view stamp);
    // Lines of a multi-line answer, dot-unstuffed, up to the terminating line. `sink` gets the
    // bytes in order, in pieces of any size (when lines are counted or traced, each line or
    // piece of an over-long line), and says whether it took them; with `lines`, a piece that
    // starts a line is counted. Returns false when the answer ended early (time-out, closed
    // connection).
    template <class Sink> bool ReadAnswer(Sink&& sink, int64_t* lines = nullptr);

    std::string m_replyLine;
    // The last status line was over the line cap and was read to its end (its head is
    // m_replyLine).
    bool m_statusOverLong = false;
    std::string m_results;
    int64_t m_resultsSize = 0;
    // Gathers the small pieces of a retrieval into large writes. Kept between retrievals, so a
    // session of many small messages does not take and give back a block for each.
    std::string m_writeBlock;
    CListedSizes m_sizes;
};

} // namespace vellum
