// SPDX-License-Identifier: MIT
// Exports that create, log in, query, time and end POP3 sessions, and the mailbox commands.
#include "vellum16.h"

#include "core/copyout.h"
#include "exports/arguments.h"
#include "exports/frame.h"

using namespace vellum;

namespace {

// The password is looked at only once the user name has passed, and each label names the command
// its text would be sent with.
bool LoginTextsSafe(std::string_view user, std::string_view password) {
    return LineBreakFree(user, "USER") && LineBreakFree(password, "PASS");
}

} // namespace

extern "C" {

// The call object that Add returns lives until the end of the return statement, so the handle is
// read while the session still counts as in use. When it goes, the session stays in the registry
// without a connection, ready for POP3_LOGIN or POP3_LOGINSECURE.
int32_t POP3_NEWHANDLE(void) {
    return WithoutSession(
        []() -> int32_t { return Sessions().Add(std::make_unique<CPop3>()).Handle(); });
}

int32_t POP3_LOGIN(int32_t handle, const char* host, const char* user, const char* password) {
    return WithReply<CPop3>(handle, [&](CPop3& s) -> int32_t {
        // A POP3 command ends at a line break, so one inside either text would make the server
        // read the rest as a further command. The check therefore stands before Login, and a
        // refusal returns -1 without trying the log-in.
        if (!LoginTextsSafe(Text(user), Text(password))) return -1;
        return s.Login(host, Text(user), Text(password));
    });
}

int32_t POP3_LOGINPORT(int32_t handle, const char* host, int32_t port, const char* user,
                       const char* password) {
    return WithReply<CPop3>(handle, [&](CPop3& s) -> int32_t {
        if (!LoginTextsSafe(Text(user), Text(password))) return -1;
        // The cast keeps the low 16 bits of the port: 110 stays 110, and 65646 (65536 + 110) also
        // becomes 110.
        return s.Login(host, static_cast<uint16_t>(port), Text(user), Text(password));
    });
}

int32_t POP3_LOGINMAIL(const char* host, const char* user, const char* password) {
    return WithoutSession([&]() -> int32_t {
        // The first function makes the session and the second logs it in. The line-break check
        // sits in the second, so a session object already exists when a text is refused, and the
        // -1 is handed back as a failed log-in.
        return OpenSession<CPop3>([] { return std::make_unique<CPop3>(); },
                                  [&](CPop3& s) -> int16_t {
                                      if (!LoginTextsSafe(Text(user), Text(password))) return -1;
                                      return s.Login(host, Text(user), Text(password));
                                  });
    });
}

int32_t POP3_GETREPLY(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CPop3>(handle,
                               [&](CPop3& s) -> int32_t { return s.CopyReply(buffer, size); });
}

int32_t POP3_QUIT(int32_t handle) {
    // Once the registry releases a session its handle names nothing, but the object is kept until
    // the last call running on it has left. A quit on one thread so cannot delete the session
    // under another.
    return EndingSession<CPop3>(handle, [](CPop3& s) -> int32_t { return s.Quit(); });
}

int32_t POP3_SETTIMEOUT(int32_t handle, int32_t seconds) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) -> int32_t { return s.SetTimeout(seconds); });
}

int32_t POP3_MAILSTATUS(int32_t handle) {
    // STAT and LAST go through Query because the number in their reply is what the caller wants;
    // DELE, RSET and NOOP go through Execute.
    return WithReply<CPop3>(handle, [](CPop3& s) -> int32_t { return s.Query(Pop3Command::Stat); });
}

int32_t POP3_LISTMAILS(int32_t handle) {
    return WithReply<CPop3>(handle, [](CPop3& s) -> int32_t { return s.ListMails(); });
}

int32_t POP3_GETMAILSIZE(int32_t handle, int32_t number) {
    // A number below 1 is refused before the reply of the last call is cleared.
    return WithoutReply<CPop3>(handle, [&](CPop3& s) -> int32_t {
        // POP3 numbers mails from 1, so 0 and negative numbers get E1201 here and nothing is asked
        // of the session.
        if (number < 1) {
            SetLastMsg(MsgCode::E1201);
            return -1;
        }
        // The old reply has to go before MailSize runs and the new one is recorded after it, so
        // what is recorded belongs to this query. The size waits in a local because the recording
        // comes between the query and the return.
        s.ClearReply();
        int32_t size = s.MailSize(number);
        s.RecordReply();
        return size;
    });
}

int32_t POP3_RESULTSSIZE(int32_t handle) {
    // Measures the same results that POP3_GETRESULTS copies, so a caller can ask here before
    // providing a buffer.
    return WithoutReply<CPop3>(handle,
                               [](CPop3& s) -> int32_t { return Saturated(s.ResultsSize()); });
}

int32_t POP3_GETRESULTS(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) -> int32_t { return CopyOut(s.Results(), buffer, size); });
}

int32_t POP3_RETRIEVEMAIL(int32_t handle, int32_t number) {
    // The count passes through Saturated instead of a bare cast: a value above 2147483647 could
    // turn negative in the cast and be taken for a failure.
    return WithReply<CPop3>(handle,
                            [&](CPop3& s) -> int32_t { return Saturated(s.RetrMail(number)); });
}

int32_t POP3_DELETEMAIL(int32_t handle, int32_t number) {
    // DELE only marks the mail; the server removes it at QUIT, and until then POP3_RESETMAIL can
    // take the mark back.
    return WithReply<CPop3>(
        handle, [&](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Dele, number); });
}

int32_t POP3_LASTMAILREAD(int32_t handle) {
    return WithReply<CPop3>(handle, [](CPop3& s) -> int32_t { return s.Query(Pop3Command::Last); });
}

int32_t POP3_RESETMAIL(int32_t handle) {
    return WithReply<CPop3>(handle,
                            [](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Rset); });
}

int32_t POP3_NOOP(int32_t handle) {
    return WithReply<CPop3>(handle,
                            [](CPop3& s) -> int32_t { return s.Execute(Pop3Command::Noop); });
}

int32_t POP3_RETRIEVEINTOFILE(int32_t handle, int32_t number, const char* fileName,
                              int32_t replace) {
    return WithReply<CPop3>(handle, [&](CPop3& s) -> int32_t {
        return Saturated(s.RetrIntoFile(number, Text(fileName), static_cast<int16_t>(replace)));
    });
}

int32_t POP3_GETMAILHEADER(int32_t handle, char* buffer, int32_t size, int32_t offset) {
    // No mail number is passed, so the header that comes back depends on what earlier calls left
    // in the session.
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) -> int32_t { return s.GetMailHeader(buffer, size, offset); });
}

int32_t POP3_QUICKSCANMAIL(int32_t handle, int32_t number) {
    return WithReply<CPop3>(handle,
                            [&](CPop3& s) -> int32_t { return Saturated(s.MailTop(number)); });
}

} // extern "C"
