// Exports that create, log in, query, time and end POP3 sessions, and the mailbox commands.
#include "vellum16.h"

#include "core/copyout.h"
#include "core/frame.h"
#include "pop3/pop3_session.h"

#include <climits>
#include <new>

using namespace vellum;

namespace {

// The frame with reply around one operation on a POP3 session.
template <class Op> int32_t WithReply(int32_t handle, Op&& op) {
    return SessionFrame<CPop3>(Family::Pop3, Frame::WithReply, handle, std::forward<Op>(op));
}

// For calls that only read or set session state, and for POP3_GETMAILSIZE, which clears and
// records the reply itself.
template <class Op> int32_t WithoutReply(int32_t handle, Op&& op) {
    return SessionFrame<CPop3>(Family::Pop3, Frame::WithoutReply, handle, std::forward<Op>(op));
}

} // namespace

extern "C" {

// The new session is not connected: until a log-in makes it Ready, mailbox commands return -1
// without sending anything.
int32_t POP3_NEWHANDLE(void) {
    return LoginFrame(
        []() -> int32_t { return Lib().pop3Sessions.Add(std::make_unique<CPop3>()); });
}

int32_t POP3_LOGIN(int32_t handle, const char* host, const char* user, const char* password) {
    return WithReply(handle, [&](CPop3& s) -> int32_t { return s.Login(host, user, password); });
}

int32_t POP3_LOGINPORT(int32_t handle, const char* host, int32_t port, const char* user,
                       const char* password) {
    return WithReply(handle, [&](CPop3& s) -> int32_t {
        // The cast keeps the low 16 bits, so 65646 arrives as port 110.
        return s.Login(host, static_cast<uint16_t>(port), user, password);
    });
}

// Logs in before a handle exists, so a refused log-in leaves no handle to release.
int32_t POP3_LOGINMAIL(const char* host, const char* user, const char* password) {
    return LoginFrame([&]() -> int32_t {
        std::unique_ptr<CPop3> session;
        try {
            session = std::make_unique<CPop3>();
        } catch (const std::bad_alloc&) {
            SetLastMsg(MsgCode::E2104);
            return -1;
        }
        if (session->Login(host, user, password) != 0) {
            // The session is destroyed first so that E2104 is the last message set, after any the
            // log-in recorded, such as E2100 for a refused PASS.
            session.reset();
            SetLastMsg(MsgCode::E2104);
            return -1;
        }
        // The move on the next line gives the pointer away; the reference still reaches the object
        // to record its reply.
        CPop3& made = *session;
        int32_t handle = Lib().pop3Sessions.Add(std::move(session));
        made.RecordReply();
        return handle;
    });
}

int32_t POP3_GETREPLY(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply(handle, [&](CPop3& s) -> int32_t { return s.CopyReply(buffer, size); });
}

// Calls SessionFrame directly because WithReply cannot pass the final true.
int32_t POP3_QUIT(int32_t handle) {
    return SessionFrame<CPop3>(
        Family::Pop3, Frame::WithReply, handle, [](CPop3& s) -> int32_t { return s.Quit(); }, true);
}

int32_t POP3_SETTIMEOUT(int32_t handle, int32_t seconds) {
    return WithoutReply(handle, [&](CPop3& s) -> int32_t { return s.SetTimeout(seconds); });
}

int32_t POP3_MAILSTATUS(int32_t handle) {
    // Only the message count comes back: "+OK 3 1200" gives 3, and a refusal gives -1.
    return WithReply(handle, [](CPop3& s) -> int32_t { return s.Query(Pop3Command::Stat); });
}

int32_t POP3_LISTMAILS(int32_t handle) {
    // Returns the number of listing lines, 0 for an empty mailbox. The text stays for
    // POP3_GETRESULTS until the next mailbox command, since Send empties it.
    return WithReply(handle, [](CPop3& s) -> int32_t { return s.ListMails(); });
}

int32_t POP3_GETMAILSIZE(int32_t handle, int32_t number) {
    // A number below 1 is refused before the reply of the last call is cleared.
    return WithoutReply(handle, [&](CPop3& s) -> int32_t {
        if (number < 1) {
            SetLastMsg(MsgCode::E1201);
            return -1;
        }
        s.ClearReply();
        // The size is the second number of the reply: "+OK 3 1200" gives 1200.
        int32_t size = s.MailSize(number);
        s.RecordReply();
        return size;
    });
}

int32_t POP3_RESULTSSIZE(int32_t handle) {
    return WithoutReply(handle, [](CPop3& s) -> int32_t { return ExportResult(s.ResultsSize()); });
}

int32_t POP3_GETRESULTS(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply(handle,
                        [&](CPop3& s) -> int32_t { return CopyOut(s.Results(), buffer, size); });
}

int32_t POP3_RETRIEVEMAIL(int32_t handle, int32_t number) {
    return WithReply(handle, [&](CPop3& s) -> int32_t { return ExportResult(s.RetrMail(number)); });
}

// The server only marks the message. Removal happens at QUIT, and POP3_RESETMAIL takes the marks
// back before then.
int32_t POP3_DELETEMAIL(int32_t handle, int32_t number) {
    return WithReply(handle,
                     [&](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Dele, number); });
}

// LAST is not part of RFC 1939, so a server may refuse it, which gives -1.
int32_t POP3_LASTMAILREAD(int32_t handle) {
    return WithReply(handle, [](CPop3& s) -> int32_t { return s.Query(Pop3Command::Last); });
}

int32_t POP3_RESETMAIL(int32_t handle) {
    return WithReply(handle, [](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Rset); });
}

int32_t POP3_NOOP(int32_t handle) {
    return WithReply(handle, [](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Noop); });
}

int32_t POP3_RETRIEVEINTOFILE(int32_t handle, int32_t number, const char* fileName,
                              int32_t replace) {
    return WithReply(handle, [&](CPop3& s) -> int32_t {
        // The flag is narrowed to 16 bits before it is tested: 65536 becomes 0, and an existing
        // file then needs the user's Yes.
        return ExportResult(s.RetrIntoFile(number, fileName, static_cast<int16_t>(replace)));
    });
}

// Reads the stored message, so POP3_RETRIEVEMAIL or POP3_QUICKSCANMAIL has to succeed first.
int32_t POP3_GETMAILHEADER(int32_t handle, char* buffer, int32_t size, int32_t offset) {
    return WithoutReply(handle,
                        [&](CPop3& s) -> int32_t { return s.GetMailHeader(buffer, size, offset); });
}

int32_t POP3_QUICKSCANMAIL(int32_t handle, int32_t number) {
    // Sends "TOP n 0", which brings the header without body lines, and it replaces the stored
    // message. A number below 1 goes out as 1.
    return WithReply(handle, [&](CPop3& s) -> int32_t { return ExportResult(s.MailTop(number)); });
}

} // extern "C"
