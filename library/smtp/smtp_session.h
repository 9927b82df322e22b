// CSmtp: one connection to a mail server. Owns the socket, the line reader, the reply reader and
// the command sender; CPop3 derives from it and only judges reply lines differently.
#pragma once

#include "smtp/data_filter.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

struct CAttachment; // one file to be sent (attachment record)

// Where a session stands in its conversation. The numbers are the ones its trace lines show.
enum class SessionState : int16_t {
    Closed = -1,  // no connection, or one given up
    Ready = 0,    // logged in, no mail under way
    Envelope = 2, // MAIL FROM accepted: recipients may follow
    Data = 3,     // DATA accepted: message text may follow
};

class CSmtp {
  public:
    // Plain session (used by CPop3).
    CSmtp();
    // Session with mail information, used by the SMTP log-ins.
    CSmtp(std::string_view fullName, std::string_view user, std::string_view domain);
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Virtual slots, in order.
    virtual ~CSmtp();
    virtual int16_t GetReply();
    virtual int16_t Connect(const char* host, uint16_t port);
    virtual int16_t Connect(const char* host);
    virtual std::string GetLine();
    virtual int16_t Command(std::string_view text);
    virtual void Disconnect();

    void LostServerConnect();
    void ClearReply();
    void FlushInBuffer();
    int16_t Quit();
    int32_t SetTimeout(int32_t seconds);
    int32_t CopyReply(char* buffer, int32_t size) const;
    void ClearAttachedList();
    void RecordReply() const;

    // True when the last line GetLine handed out was cut at the line cap and continues in the
    // next one (so that line is not a line start).
    bool LineContinues() const { return m_lineContinues; }
    // True when the last GetLine handed out nothing because the server ended the connection (end
    // of file or a failed receive, not a time-out); the connection has then been given up.
    bool ServerClosed() const { return m_serverClosed; }

    const std::string& Reply() const { return m_reply; }
    int16_t Code() const { return m_code; }
    bool IsConnected() const { return m_connected != 0; }

    // Auxiliary commands.
    int16_t Noop();
    int32_t Verify(std::string_view address, char* buffer, int32_t size);
    int32_t Expand(std::string_view listName, char* buffer, int32_t size);
    int32_t Help(std::string_view topic, char* buffer, int32_t size);
    int16_t Abort();
    void ResetState();

    // Envelope and header fields.
    void SetSender(std::string_view sender) { m_sender = sender; }
    void SetSubject(std::string_view subject) { m_subject = subject; }
    void SetDate(std::string_view date) { m_date = date; }
    int16_t MailFrom();
    int16_t MailTo(const std::string& address, const std::string& headerForm, int16_t kind);
    int16_t MailTos(std::string_view addressList, int16_t kind);
    void AddRecipient(const std::string& headerForm, int16_t kind);
    void ClearMail();

    // Message assembly and DATA transfer.
    int16_t OpenData();
    int16_t SendLine(std::string_view text);
    int16_t CloseData();
    int16_t MailData(const std::string& headerBlock, std::string_view body);
    int16_t SendFinalMail(std::string_view body);
    // From, To, CC, Subject and Date lines, each with CR LF; the Date from `local` unless a date
    // text was given.
    std::string HeaderBlock(const std::tm& local) const;
    // The whole mail in one call (SMTP_SENDMAIL).
    int16_t SendMail(std::string_view to, std::string_view cc, std::string_view bcc,
                     std::string_view subject, std::string_view body, std::string_view attachFiles);

    // Attachments.
    int16_t AddAttachFile(std::string_view path, std::string_view type, std::string_view subtype,
                          int16_t encode);
    int16_t AddAttachList(std::string_view list);
    int16_t Process(const CAttachment& attachment);
    std::string MakeBoundary() const;
    // The bytes the data phase of a composed mail writes, end-of-data mark included, worked out
    // before it starts: -1 when a part's size cannot be known in advance.
    int64_t ComposedSize(std::string_view textPart, std::string_view boundary) const;

  protected:
    // Opens the connection and reads the greeting (the reply reader decides what accepts it);
    // false, with the reason recorded, when either fails. The caller disconnects.
    bool ConnectAndGreet(const char* host, uint16_t port);
    // The one place the state changes.
    void SetState(SessionState state) { m_state = state; }
    // True in the wanted state; otherwise false, with E2107 recorded when the session has no
    // connection, E2103 when it is in another step of the conversation.
    bool InState(SessionState wanted) const;
    // True when a command may go out: the session has its connection and no message text is
    // open (where any command would only become part of the message). Otherwise false, with
    // E2107 or E2103 recorded.
    bool CanSendCommand() const;
    // After GetLine handed out the head of a line over the line cap: reads and drops the rest
    // of that line, a piece at a time. False when it did not end (time-out or end of the
    // connection).
    bool SkipRestOfLine();
    // The state as its trace lines show it.
    int TracedState() const { return static_cast<int>(m_state); }
    // The reply read last, for a message that names it: whole when it fits the 80 characters
    // E2101 and E2102 show, else its last line (earlier replies of the call are left out).
    std::string_view LastReplyShown() const;
    // After a failed mail: RSET (or, with data open, giving the connection up, see Abort)
    // without its reply taking the place of the one that failed: reply text and code stay.
    void ResetAfterFailure();
    // Message text of the open data phase (filtered) and our own Base64 lines; false after
    // recording E2306.
    bool SendData(std::string_view text);
    bool SendEncodedData(std::string_view text);
    bool FlushData();

    int m_soc = -1;
    int16_t m_code = 0;
    int16_t m_timeout = 60;
    SessionState m_state = SessionState::Closed;
    int16_t m_connected = 0;
    std::string m_to;
    std::string m_cc;
    std::string m_bcc;
    std::string m_subject;
    std::string m_date;
    std::string m_domain;
    std::string m_from;
    std::string m_sender;
    std::string m_reply;
    // Where the reply read last begins in m_reply.
    std::size_t m_replyStart = 0;
    std::vector<std::unique_ptr<CAttachment>> m_attachments;
    // Line state and send buffer of the data phase.
    CDataStream m_data;
    // Received bytes not yet handed out: a read position instead of erasing from the front, so
    // taking a line off copies nothing of the rest; compacted now and then.
    std::string m_inBuffer;
    std::size_t m_inPos = 0;
    bool m_lineContinues = false;
    bool m_serverClosed = false;

  private:
    // VRFY, EXPN and HELP: the command, then its reply copied out (copy-out rule); a reply not
    // of class 2 records E2100 when `judged`. -1, with the buffer emptied, when the command may
    // not go out.
    int32_t ReplyInto(const std::string& command, bool judged, char* buffer, int32_t size);
    void StartUp();
    void AppendReceived(const char* bytes, std::size_t count);
    std::string TakeLine();
};

} // namespace vellum
