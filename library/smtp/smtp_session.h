// SPDX-License-Identifier: MIT
// CSmtp: one connection to a mail server. Owns the socket, the line reader, the reply reader and
// the command sender; CPop3 derives from it and only judges reply lines differently.
#pragma once

#include "smtp/data_filter.h"
#include "smtp/ehlo.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

struct CAttachment; // one file to be sent (attachment record)

// A view for a trace line's "%.*s" (length, then text), so no copy is made for a trace that may
// be off: it shows what "%s" of the text would, up to a NUL byte, at most `limit` bytes.
inline int TracedLength(std::string_view text, std::size_t limit = INT_MAX) {
    return static_cast<int>(std::min(text.size(), limit));
}
inline const char* TracedText(std::string_view text) {
    return text.empty() ? "" : text.data();
}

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
    // The next line, with its CR LF, as a view into the input buffer: valid until the next read
    // of the session (GetLine, BufferedLines, a command). Empty when none came.
    virtual std::string_view GetLine();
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
    // For readers of long answers: every whole line buffered, up to and with the last CR LF, as
    // one view (or, with no CR LF within the line cap, a piece at the cap: LineContinues() then
    // says so). Receives first when not one whole line is buffered. Nothing is taken off until
    // TakeBuffered; the view is valid until the next read. Empty when nothing came, as GetLine.
    std::string_view BufferedLines();
    // Takes `count` bytes of what BufferedLines showed off the input buffer.
    void TakeBuffered(std::size_t count) { m_inPos += count; }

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
    int16_t MailTo(std::string_view address, std::string_view headerForm, int16_t kind);
    int16_t MailTos(std::string_view addressList, int16_t kind);
    void AddRecipient(std::string_view headerForm, int16_t kind);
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

    // Secure log-in (smtp/ehlo.cpp): the greeting, EHLO and STARTTLS as `security` says; 0, or
    // -1 with the reason recorded (the connection is then closed).
    int16_t ConnectSecure(const char* host, uint16_t port, Security security);
    // AUTH (smtp/smtp_auth.cpp) on a session opened with EHLO: 0, or -1 with E2111, E2112 or
    // the reason recorded. A refusal leaves the session as it was.
    int16_t Authenticate(std::string_view mechanism, std::string_view user,
                         std::string_view secret);
    const CServerFeatures& Features() const { return m_features; }
    // The secured connection's protocol and cipher; empty for a plain one.
    std::string TlsInfo() const;
    // The parts joined into the session's command line buffer; valid until the next call.
    std::string_view CommandLine(std::initializer_list<std::string_view> parts);
    // Sends a command whose trace, and whose error message, show `shown` instead (secrets).
    int16_t CommandShown(std::string_view text, std::string_view shown);

  protected:
    // Connects, with TLS from the first byte for Security::Implicit, and reads the greeting; false
    // with the reason recorded. A security that needs TLS when OpenSSL cannot be loaded fails
    // before anything is sent (E2110). The caller disconnects.
    bool OpenConnection(const char* host, uint16_t port, Security security);
    // STARTTLS's (STLS's) accepted reply is in: drops whatever came with it or after it in the
    // clear, then the handshake. False with E2110 recorded.
    bool SecureConnection(const char* host);
    // False, with E2100 recorded, when the server announced SIZE and the composed message is
    // larger for sure (the caller then ends the mail before DATA).
    bool FitsServerSize(const std::string& headerBlock, std::string_view body);
    // Whether the composed mail holds bytes above 127: the given texts, the header fields kept
    // for it and its unencoded files.
    bool ComposedIsEightBit(std::initializer_list<std::string_view> texts) const;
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
    uint16_t m_timeout = 60; // seconds of each single wait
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
    // The command line made last (CommandLine): kept, so a command costs no allocation.
    std::string m_commandLine;
    // Where the reply read last begins in m_reply.
    std::size_t m_replyStart = 0;
    std::vector<std::unique_ptr<CAttachment>> m_attachments;
    // Line state and send buffer of the data phase.
    CDataStream m_data;
    // Received bytes not yet handed out are m_inBuffer[m_inPos, m_inEnd): lines are handed out as
    // views into it, and the unread rest moves to the front only when a receive needs the room.
    // Allocated at the first receive; never more than the line cap and one receive.
    std::unique_ptr<char[]> m_inBuffer;
    std::size_t m_inCapacity = 0;
    std::size_t m_inPos = 0;
    std::size_t m_inEnd = 0;
    // The last receive took less than it asked for, so the socket held nothing more then, and no
    // reply has been given up on since: a command need not look for stale bytes.
    bool m_inDrained = false;
    bool m_lineContinues = false;
    bool m_serverClosed = false;
    CServerFeatures m_features;

  private:
    // VRFY, EXPN and HELP: the command, then its reply copied out (copy-out rule); a reply not
    // of class 2 records E2100 when `judged`. -1, with the buffer emptied, when the command may
    // not go out.
    int32_t ReplyInto(const std::string& command, bool judged, char* buffer, int32_t size);
    void StartUp();
    // Receives until a CR LF follows m_inPos or the line cap is reached; `lineEnd` is then where
    // that CR LF begins (npos at the cap). False when nothing more came: a time-out, or the end
    // of the connection, which is then given up.
    bool ReceiveLine(std::size_t& lineEnd);
    // One receive into the input buffer, waiting at most the session's time-out unless `look`
    // (then only bytes already there are taken). The bytes received, 0 when a look found none,
    // Xsoc::kTimedOut, or -1 when the connection ended (given up).
    long ReceiveMore(bool look);
    // Where the first CR LF at or after `from` begins, or npos.
    std::size_t FindLineEnd(std::size_t from) const;
    std::string_view TakeLine(std::size_t lineEnd);
};

} // namespace vellum
