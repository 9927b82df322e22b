// SPDX-License-Identifier: MIT
// Hostile calls on every export, one table per kind: bad handles, null pointers, sizes that lie
// about the buffer, odd numbers, calls out of order, 1 MB texts. None may crash, leak or block;
// each returns what the header says for it. A last test checks that every export of the header's
// list is called by some table.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vellum::test;

namespace {

// Calls the exports with bad arguments or at the wrong time and compares what comes back. For most
// tables RunCases takes one Case at a time: a new Bench brings a session to the row's Setup, the
// call runs, and its result, the last message and the bytes sent are compared. A row that checks
// something more by itself returns -2 when that check fails, a result no row expects. Bad handles,
// buffer sizes and read sizes have their own row types and loops. The last test gathers the
// ordinals of all tables and holds them against the header's list.
struct Export {
    int ordinal;
    const char* name;
};

// VELLUM16_EXPORTS applies this macro to each ordinal and name of the header's list, and #name
// turns the name into text. SMTP_NOOP, whose ordinal is 14, becomes Export{14, "SMTP_NOOP"} with
// the comma that parts it from the next element.
#define VELLUM_EXPORT_ENTRY_(ordinal, name) Export{ordinal, #name},
// Built from the header's own list, so an export added there appears here without an edit, and
// EveryExportIsCalled then fails until some table has a row for it.
const Export kExports[] = {VELLUM16_EXPORTS(VELLUM_EXPORT_ENTRY_)};
#undef VELLUM_EXPORT_ENTRY_

// Names the export a row calls; a name that is not an export does not compile.
// clang-format off
#define EXPORT(name) Export{VELLUM16_ORD_##name, #name}
// clang-format on

const std::string kSync = "E2103 Command out of sync.";
// The two refusals differ by the state of the handle's family, not by the handle: this one is for
// a family that has some session open, kNoHandle for a family that has none.
const std::string kInvalid = "E1200 Invalid handle";
const std::string kNoHandle = "E2000 There is no opened handle";

// Must stay the same two lines that Bench makes the server send for the greeting and HELO. Rows
// use it both as the text after "I2105 " and for its length, 8 + 11 = 19.
const std::string kSmtpReply = "220 hi\r\n250 hello\r\n"; // the reply of the log-in

// The stored message of Setup::Pop3Stored: a text part and a named Base64 part.
const std::string kMail = "From: Ann <ann@example.org>\r\n"
                          "To: joe@example.com\r\n"
                          "Cc: carol@example.org\r\n"
                          "Subject: parts\r\n"
                          "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                          "\r\n"
                          "--b1\r\n"
                          "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                          "\r\n"
                          "body text\r\n"
                          "--b1\r\n"
                          "Content-Type: application/octet-stream; name=\"report.txt\"\r\n"
                          "Content-Disposition: attachment; filename=\"report.txt\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "\r\n"
                          "aGVsbG8gd29ybGQ=\r\n"
                          "--b1--\r\n";

// The order of the values matters: IsSmtp and Bench compare them as ranges. SmtpServer to
// SmtpGivenUp are the SMTP setups, SmtpReady to SmtpGivenUp log in, SmtpEnvelope to SmtpData send
// MAIL FROM and RCPT TO, and all from Pop3Fresh on get a POP3 handle. A new value belongs inside
// the ranges whose steps it needs.
enum class Setup {
    None,         // no session and no server
    SmtpServer,   // a server that greets and accepts HELO; no session yet
    SmtpReady,    // logged in
    SmtpEnvelope, // MAIL FROM and one RCPT TO accepted
    SmtpData,     // DATA accepted
    SmtpGivenUp,  // logged in; the server then ended the connection, which a NOOP met
    Pop3Fresh,    // POP3_NEWHANDLE, never connected
    Pop3Server,   // POP3_NEWHANDLE and a server that accepts USER and PASS
    Pop3Ready,    // logged in
    Pop3Stored,   // POP3_NEWHANDLE with kMail opened from a file
};

// Chooses the server's script when a bench starts and the kind of QUIT when it ends. None counts
// as not SMTP, so a handle that a None row put into the context would be ended as a POP3 one; rows
// that log in over SMTP use SmtpServer instead.
bool IsSmtp(Setup setup) {
    return setup >= Setup::SmtpServer && setup <= Setup::SmtpGivenUp;
}

// What a row's call gets: the session (or -1), the server's port, a folder with files.
struct Ctx {
    // Stays -1 where the setup opens no session. A row that logs in stores its new handle here,
    // because Bench::End quits what it finds in this field when it is above 0.
    int32_t h = -1;
    // Unsigned 16 bits, but promoted to int in arithmetic, which the rows with odd ports rely on:
    // for port 50000, port - 65536 is -15536, a negative number whose low 16 bits are still 50000.
    uint16_t port = 0;
    std::filesystem::path dir;
    std::string Path(const char* name) const { return (dir / name).string(); }
};

// A session brought to its setup, with a fake server that then gives `answers`, one for each
// line the client sends. Sessions wait 1 s at most.
class Bench {
  public:
    // Works in three steps: it writes the files, queues the server's whole script with the row's
    // answers last, and then makes the client calls that use up the setup's part of the script.
    // For SmtpData the script is the greeting, then replies to HELO, MAIL FROM, RCPT TO and DATA;
    // the row's first answer therefore meets the first command of the row itself.
    Bench(Setup setup, const std::vector<std::string>& answers) : m_setup(setup) {
        ctx.dir = m_dir.Path();
        // Rows rely on these contents: m.eml is the message that Pop3Stored opens, att.txt is
        // there to be attached, and keep.txt is the existing file that a refused overwrite must
        // leave as it is.
        WriteFile(m_dir / "m.eml", kMail);
        WriteFile(m_dir / "att.txt", "attached\r\n");
        WriteFile(m_dir / "keep.txt", "keep\r\n");
        ctx.port = m_server.Port();
        // SmtpServer gets the greeting and the HELO reply too, although no log-in happens here;
        // they wait for the log-in that the row makes itself.
        if (IsSmtp(setup)) {
            m_server.Send("220 hi\r\n").Reply("250 hello\r\n");
            // These replies must match, in number and order, the INITMAIL and TO calls further
            // down. One reply too many or too few would shift each of the row's answers to the
            // wrong command.
            if (setup >= Setup::SmtpEnvelope && setup <= Setup::SmtpData)
                m_server.Reply("250 sender\r\n").Reply("250 recipient\r\n");
            if (setup == Setup::SmtpData) m_server.Reply("354 go\r\n");
            // The server reads one line, the NOOP sent below, and ends its output without a reply.
            // That NOOP is how the client learns that the connection is gone, before the row makes
            // its call.
            if (setup == Setup::SmtpGivenUp) m_server.ReadLine().EndOutput();
        }
        // Both setups get the same script, but the log-in is made here for Pop3Ready alone. With
        // Pop3Server the row calls POP3_LOGINPORT itself, so the USER and PASS lines count as sent
        // by the row.
        if (setup == Setup::Pop3Server || setup == Setup::Pop3Ready) LogInScript(m_server);
        // Queued last, one reply for each command the row will cause. An answer of several lines,
        // such as a LIST result with its final ".", is one string and so one reply.
        for (const std::string& answer : answers)
            m_server.Reply(answer);

        if (setup >= Setup::SmtpReady && setup <= Setup::SmtpGivenUp)
            ctx.h = SMTP_LOGINMAILPORT("127.0.0.1", ctx.port, "", "jane", "client.example");
        if (setup >= Setup::SmtpEnvelope && setup <= Setup::SmtpData) {
            // EXPECT and not ASSERT, here and in the steps below: GoogleTest's fatal assertions
            // return from the function with a void expression, which a constructor may not do. A
            // failed setup is reported and the row still runs.
            EXPECT_EQ(SMTP_INITMAIL(ctx.h), 0);
            EXPECT_EQ(SMTP_TO(ctx.h, "bob@x.org"), 0);
        }
        if (setup == Setup::SmtpData) {
            EXPECT_EQ(SMTP_OPENDATA(ctx.h), 0);
        }
        if (setup == Setup::SmtpGivenUp) {
            EXPECT_EQ(SMTP_NOOP(ctx.h), -1);
            // The row may start when the server has seen the connection close, so the row's call
            // meets a session that was already given up and not one in the middle of it.
            EXPECT_TRUE(m_server.WaitClosed());
        }
        // Each POP3 setup starts with a bare handle. Pop3Fresh, Pop3Server and Pop3Stored stay
        // without a connection here, which is why a row on them that makes no log-in expects
        // nothing to be sent.
        if (setup >= Setup::Pop3Fresh) ctx.h = POP3_NEWHANDLE();
        if (setup == Setup::Pop3Ready) {
            EXPECT_EQ(POP3_LOGINPORT(ctx.h, "127.0.0.1", ctx.port, "joe", "secret"), 0);
        }
        // The message comes from the file and not from the server, so the rows that ask for its
        // parts and headers need no scripted answers.
        if (setup == Setup::Pop3Stored) {
            EXPECT_EQ(POP3_OPENMAILFILE(ctx.h, ctx.Path("m.eml").c_str()), 0);
        }
        // The two setups left out have no session by design, and there -1 is right. Elsewhere a
        // handle of 0 or less means the setup failed, and the message names the setup by its
        // number in the enum.
        if (setup != Setup::None && setup != Setup::SmtpServer) {
            EXPECT_GT(ctx.h, 0) << "setup " << static_cast<int>(setup) << ": " << LastMsg();
        }
        // Taken last, so HELO, MAIL FROM, USER and whatever else the setup sent lie before the
        // mark. End cuts them off, and a row's expected text begins with the row's own first
        // command.
        m_mark = m_server.Received().size();
    }
    // Ends the session also when a test leaves early through an ASSERT. The body runs before the
    // members are destroyed, so the server and the folder still exist while the session quits.
    ~Bench() { End(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Ends the session and returns what the client sent since the setup, without the QUIT.
    std::string End() {
        // End runs twice in RunCases, once by name and once from the destructor; the flag keeps
        // the second run from quitting again. A handle of 0 or less means there is no session to
        // end.
        if (!m_ended && ctx.h > 0) {
            if (IsSmtp(m_setup))
                QuickQuit(ctx.h);
            else
                QuickPop3Quit(ctx.h);
        }
        m_ended = true;
        // Without a connection there is no close to wait for, as with None or Pop3Stored.
        // Otherwise the wait comes before Received is read, so the last bytes of the client are in
        // the text.
        if (m_server.Connections() > 0) m_server.WaitClosed();
        std::string sent = m_server.Received().substr(m_mark);
        const std::string quit = "QUIT\r\n";
        // Takes one QUIT off the end: "NOOP\r\nQUIT\r\n" becomes "NOOP\r\n". The length test comes
        // first because size() - 6 is unsigned and would wrap on a shorter text. A QUIT that the
        // row sent itself goes the same way, so the rows that call QUIT twice expect nothing sent.
        if (sent.size() >= quit.size() &&
            sent.compare(sent.size() - quit.size(), quit.size(), quit) == 0)
            sent.resize(sent.size() - quit.size());
        return sent;
    }

    // Public because the row's call gets it by reference and may store a handle in it; End reads
    // that handle back.
    Ctx ctx;

  private:
    // Declared before the server and folder and set up before the constructor's body, so the
    // sessions made there already wait 1 s at most. As the first of the private members it is also
    // the last of them to be destroyed, after the session has been ended.
    ScopedDefaultTimeout m_timeout{1};
    Setup m_setup;
    TempDir m_dir;
    FakeServer m_server;
    // Counts bytes of what the server received up to the end of the setup; it is an offset into
    // the same growing text that End reads later.
    std::size_t m_mark = 0;
    // Set by the first End, whether or not there was a session to quit.
    bool m_ended = false;
};

// A call may make its own session (a log-in): it then puts the handle into the context, for the
// bench to end.
using Call = std::function<int32_t(Ctx&)>;

// One hostile call and what must come of it.
struct Case {
    // Gives the name in failure messages and the ordinal for EveryExportIsCalled. Nothing ties it
    // to what the lambda in call really does, so a copied row needs both places changed.
    Export fn;
    const char* what; // the hostile part of the call
    Setup setup;
    // In the order of the commands the row causes, which may be more than one: SMTP_SENDMAIL with
    // null pointers needs answers to MAIL FROM, DATA and RSET.
    std::vector<std::string> answers; // the server's answers to what the call sends
    Call call;
    // What the lambda returns, not always the export's own value. Log-in rows turn a handle above
    // 0 into 0, as the handle's number is not known beforehand, and rows with a check of their own
    // return -2 when it fails.
    int32_t result;
    // An empty text is not the same as none: "" demands that the call left no message, while
    // std::nullopt skips the comparison.
    std::optional<std::string> message; // none: the header says nothing about it
    // Counted from the end of the setup and without the closing QUIT. "" demands that nothing was
    // sent, which is how a row shows that a call was refused before it reached the network.
    std::optional<std::string> sent;    // what reaches the server; none: not looked at
};

// Makes line ends and zero bytes visible and keeps a failure readable. Texts over 400 bytes are
// cut and get their full size at the end, so comparing two of them compares the first 400 bytes
// and the size: "RCPT TO: <", 1048576 letters and ">\r\n" end in "...(1048589 bytes)".
std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 400)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return text.size() > 400 ? out + "...(" + std::to_string(text.size()) + " bytes)" : out;
}

// A 64-byte buffer for a row's call, holding "stale" when the call begins.
char g_buffer[64];

// `result` when the call left `text` in g_buffer, else -2.
int32_t Holding(int32_t result, const char* text) {
    // The call that fills g_buffer stands in the first argument, so it has finished when the body
    // compares. The comparison stops at the first zero byte. A call that writes nothing leaves
    // "stale" and gives -2 even where "" is expected, so "" means a zero was really written.
    return std::string(g_buffer) == text ? result : -2;
}

// Each row gets a bench of its own, so no session, reply or file is carried over from the row
// before. The checks do not stop the loop: a failing row is reported with its export and
// description, and the rest still run.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string context = std::string(c.fn.name) + ": " + c.what;
        Bench bench(c.setup, c.answers);
        // Must come before each call, since g_buffer is shared by all rows and would otherwise
        // still hold the text of an earlier one.
        std::strcpy(g_buffer, "stale");
        const int32_t result = c.call(bench.ctx);
        // Read before bench.End(), because quitting the session is itself a call into the library
        // and could replace the message the row left.
        const std::string message = LastMsg();
        EXPECT_EQ(result, c.result) << context << "\n" << message;
        if (c.message) {
            EXPECT_EQ(message, *c.message) << context;
        }
        // Checked on each row, also on those that say nothing about the message. The rows with 1
        // MB names are where it matters most: their message must hold a cut form of the name.
        EXPECT_LE(message.size(), 255u) << context; // one text of at most 255 characters
        // Called by name and not left to the destructor, because what the client sent is complete
        // once the session has ended.
        const std::string sent = bench.End();
        if (c.sent) {
            EXPECT_EQ(Shown(sent), Shown(*c.sent)) << context;
        }
    }
}

// ---- Bad handles --------------------------------------------------------------------------

struct HandleCall {
    // Used in failure messages and by EveryExportIsCalled, like the field of the same name in
    // Case.
    Export fn;
    // The family the export belongs to. It selects the rows for each round of BadHandles, as the
    // expected message depends on which family has a session open.
    bool smtp;
    // Takes the handle as its one open argument; the others are fixed in HandleCalls, so the same
    // row can be run with each bad handle in turn.
    std::function<int32_t(int32_t)> call;
};

// One row for each export that takes a handle. The other arguments are ordinary values, so the
// handle is what the call has to be refused for. The file names given to the two saving calls lie
// in a folder that should not exist, so that a call let through by mistake leaves no file behind.
std::vector<HandleCall> HandleCalls() {
    // Static because the lambdas use it after this function has returned; a local array would be
    // gone by then. Its content is not looked at.
    static char b[64];
    const int32_t n = sizeof b;
    return {
        {EXPORT(SMTP_ABORT), true, [](int32_t h) { return SMTP_ABORT(h); }},
        {EXPORT(SMTP_ADDATTACHFILE), true,
         [](int32_t h) { return SMTP_ADDATTACHFILE(h, "m.eml", 0, "", 0); }},
        {EXPORT(SMTP_BCC), true, [](int32_t h) { return SMTP_BCC(h, "bob@x.org"); }},
        {EXPORT(SMTP_CC), true, [](int32_t h) { return SMTP_CC(h, "bob@x.org"); }},
        {EXPORT(SMTP_CLOSEDATA), true, [](int32_t h) { return SMTP_CLOSEDATA(h); }},
        {EXPORT(SMTP_EXPAND), true, [=](int32_t h) { return SMTP_EXPAND(h, "x", b, n); }},
        {EXPORT(SMTP_INITMAIL), true, [](int32_t h) { return SMTP_INITMAIL(h); }},
        {EXPORT(SMTP_GETREPLY), true, [=](int32_t h) { return SMTP_GETREPLY(h, b, n); }},
        {EXPORT(SMTP_HELP), true, [=](int32_t h) { return SMTP_HELP(h, "", b, n); }},
        {EXPORT(SMTP_MAILBODYTEXT), true, [](int32_t h) { return SMTP_MAILBODYTEXT(h, "x"); }},
        {EXPORT(SMTP_NOOP), true, [](int32_t h) { return SMTP_NOOP(h); }},
        {EXPORT(SMTP_OPENDATA), true, [](int32_t h) { return SMTP_OPENDATA(h); }},
        {EXPORT(SMTP_QUIT), true, [](int32_t h) { return SMTP_QUIT(h); }},
        {EXPORT(SMTP_REPLYCODE), true, [](int32_t h) { return SMTP_REPLYCODE(h); }},
        {EXPORT(SMTP_SENDMAIL), true,
         [](int32_t h) { return SMTP_SENDMAIL(h, "bob@x.org", "", "", "s", "b", "", nullptr); }},
        {EXPORT(SMTP_SUBJECT), true, [](int32_t h) { return SMTP_SUBJECT(h, "s"); }},
        {EXPORT(SMTP_TO), true, [](int32_t h) { return SMTP_TO(h, "bob@x.org"); }},
        {EXPORT(SMTP_VERIFY), true, [=](int32_t h) { return SMTP_VERIFY(h, "x", b, n); }},
        {EXPORT(SMTP_WRITEDATA), true, [](int32_t h) { return SMTP_WRITEDATA(h, "x"); }},
        {EXPORT(SMTP_WRITERAWDATA), true, [](int32_t h) { return SMTP_WRITERAWDATA(h, "x"); }},
        {EXPORT(SMTP_DATE), true, [](int32_t h) { return SMTP_DATE(h, ""); }},
        {EXPORT(SMTP_SETTIMEOUT), true, [](int32_t h) { return SMTP_SETTIMEOUT(h, 1); }},
        {EXPORT(SMTP_SETFROMADDR), true, [](int32_t h) { return SMTP_SETFROMADDR(h, "<a@b>"); }},
        {EXPORT(POP3_DELETEMAIL), false, [](int32_t h) { return POP3_DELETEMAIL(h, 1); }},
        {EXPORT(POP3_GETATTACHCOUNT), false, [](int32_t h) { return POP3_GETATTACHCOUNT(h); }},
        {EXPORT(POP3_GETATTACHEDNAME), false,
         [=](int32_t h) { return POP3_GETATTACHEDNAME(h, 1, b, n, 0); }},
        {EXPORT(POP3_GETATTACHEDTYPE), false,
         [=](int32_t h) { return POP3_GETATTACHEDTYPE(h, 1, b, n, 0); }},
        {EXPORT(POP3_GETMAILCC), false, [=](int32_t h) { return POP3_GETMAILCC(h, b, n, 0); }},
        {EXPORT(POP3_GETMAILDATE), false, [=](int32_t h) { return POP3_GETMAILDATE(h, b, n, 0); }},
        {EXPORT(POP3_GETMAILFROM), false, [=](int32_t h) { return POP3_GETMAILFROM(h, b, n, 0); }},
        {EXPORT(POP3_GETMAILHEADER), false,
         [=](int32_t h) { return POP3_GETMAILHEADER(h, b, n, 0); }},
        {EXPORT(POP3_GETMAILSUBJECT), false,
         [=](int32_t h) { return POP3_GETMAILSUBJECT(h, b, n, 0); }},
        {EXPORT(POP3_GETMAILSIZE), false, [](int32_t h) { return POP3_GETMAILSIZE(h, 1); }},
        {EXPORT(POP3_GETMAILTO), false, [=](int32_t h) { return POP3_GETMAILTO(h, b, n, 0); }},
        {EXPORT(POP3_GETREPLY), false, [=](int32_t h) { return POP3_GETREPLY(h, b, n); }},
        {EXPORT(POP3_GETRESULTS), false, [=](int32_t h) { return POP3_GETRESULTS(h, b, n); }},
        {EXPORT(POP3_LASTMAILREAD), false, [](int32_t h) { return POP3_LASTMAILREAD(h); }},
        {EXPORT(POP3_LISTMAILS), false, [](int32_t h) { return POP3_LISTMAILS(h); }},
        {EXPORT(POP3_LOGIN), false, [](int32_t h) { return POP3_LOGIN(h, "", "u", "p"); }},
        {EXPORT(POP3_MAILSTATUS), false, [](int32_t h) { return POP3_MAILSTATUS(h); }},
        {EXPORT(POP3_NOOP), false, [](int32_t h) { return POP3_NOOP(h); }},
        {EXPORT(POP3_OPENATTACHED), false, [](int32_t h) { return POP3_OPENATTACHED(h, 1); }},
        {EXPORT(POP3_OPENMAILFILE), false, [](int32_t h) { return POP3_OPENMAILFILE(h, "m.eml"); }},
        {EXPORT(POP3_OPENREADBODYTEXT), false, [](int32_t h) { return POP3_OPENREADBODYTEXT(h); }},
        {EXPORT(POP3_QUICKSCANFILE), false,
         [](int32_t h) { return POP3_QUICKSCANFILE(h, "m.eml"); }},
        {EXPORT(POP3_QUIT), false, [](int32_t h) { return POP3_QUIT(h); }},
        {EXPORT(POP3_READATTACHED), false, [=](int32_t h) { return POP3_READATTACHED(h, b, n); }},
        {EXPORT(POP3_READBODYTEXT), false, [=](int32_t h) { return POP3_READBODYTEXT(h, b, n); }},
        {EXPORT(POP3_RESETMAIL), false, [](int32_t h) { return POP3_RESETMAIL(h); }},
        {EXPORT(POP3_RESULTSSIZE), false, [](int32_t h) { return POP3_RESULTSSIZE(h); }},
        {EXPORT(POP3_RETRIEVEMAIL), false, [](int32_t h) { return POP3_RETRIEVEMAIL(h, 1); }},
        {EXPORT(POP3_RETRIEVEINTOFILE), false,
         [](int32_t h) { return POP3_RETRIEVEINTOFILE(h, 1, "/nonexistent/m.eml", 1); }},
        {EXPORT(POP3_SAVEATTACHEDTO), false,
         [](int32_t h) { return POP3_SAVEATTACHEDTO(h, 1, "/nonexistent/part", 1); }},
        {EXPORT(POP3_SETTIMEOUT), false, [](int32_t h) { return POP3_SETTIMEOUT(h, 1); }},
        {EXPORT(SMTP_AUTH), true, [](int32_t h) { return SMTP_AUTH(h, "", "u", "p"); }},
        {EXPORT(SMTP_GETCAPABILITIES), true,
         [=](int32_t h) { return SMTP_GETCAPABILITIES(h, b, n); }},
        {EXPORT(SMTP_GETTLSINFO), true, [=](int32_t h) { return SMTP_GETTLSINFO(h, b, n); }},
        {EXPORT(POP3_LOGINSECURE), false,
         [](int32_t h) { return POP3_LOGINSECURE(h, "", 110, 0, "", "u", "p"); }},
        {EXPORT(POP3_GETCAPABILITIES), false,
         [=](int32_t h) { return POP3_GETCAPABILITIES(h, b, n); }},
        {EXPORT(POP3_GETTLSINFO), false, [=](int32_t h) { return POP3_GETTLSINFO(h, b, n); }},
        {EXPORT(POP3_SETREADOPTIONS), false, [](int32_t h) { return POP3_SETREADOPTIONS(h, 7); }},
        {EXPORT(POP3_LOGINPORT), false,
         [](int32_t h) { return POP3_LOGINPORT(h, "", 110, "u", "p"); }},
        {EXPORT(POP3_GETDISPOSITIONTYPE), false,
         [=](int32_t h) { return POP3_GETDISPOSITIONTYPE(h, 1, b, n, 0); }},
        {EXPORT(POP3_GETDISPOSITIONFNAME), false,
         [=](int32_t h) { return POP3_GETDISPOSITIONFNAME(h, 1, b, n, 0); }},
        {EXPORT(POP3_GETPARTHEADERS), false,
         [=](int32_t h) { return POP3_GETPARTHEADERS(h, 1, b, n, 0); }},
        {EXPORT(POP3_GETHEADERFIELD), false,
         [=](int32_t h) { return POP3_GETHEADERFIELD(h, 1, "To", b, n, 0); }},
        {EXPORT(POP3_GETHEADERTYPE), false,
         [=](int32_t h) { return POP3_GETHEADERTYPE(h, 1, "Content-Type", b, n, 0); }},
        {EXPORT(POP3_GETPARMVALUE), false,
         [=](int32_t h) { return POP3_GETPARMVALUE(h, 1, "Content-Type", "name", b, n, 0); }},
        {EXPORT(POP3_QUICKSCANMAIL), false, [](int32_t h) { return POP3_QUICKSCANMAIL(h, 1); }},
    };
}

// Each call with handles no session of its family has: E1200 while the family has sessions,
// E2000 while it has none (a handle of the other family, or one ended by QUIT, included).
// Nothing reaches the session that is open.
TEST(HostileCalls, BadHandles) {
    // BadHandles uses no Bench, so it sets the short default time-out itself, before the first
    // session is made.
    ScopedDefaultTimeout timeout(1);
    // Tried in every round. Handles of real sessions are checked to be above 0 in this test, so 0,
    // -1 and INT32_MIN cannot be one, and INT32_MAX is far from the few made here.
    const std::vector<int32_t> odd = {0, -1, INT32_MAX, INT32_MIN};
    // Runs the whole family against the whole list of handles. Each call must give -1 and exactly
    // this message, which is read directly after the call, before the next one can replace it.
    auto expectRefused = [&](bool smtp, std::vector<int32_t> handles, const std::string& msg) {
        for (const HandleCall& c : HandleCalls()) {
            if (c.smtp != smtp) continue;
            for (int32_t h : handles) {
                EXPECT_EQ(c.call(h), -1) << c.fn.name << "(" << h << ")";
                EXPECT_EQ(LastMsg(), msg) << c.fn.name << "(" << h << ")";
            }
        }
    };
    // Puts the four odd numbers in front of the handles a round adds, so with({quitSmtp, pop3})
    // tries six handles on each export of the family.
    auto with = [&](std::vector<int32_t> more) {
        more.insert(more.begin(), odd.begin(), odd.end());
        return more;
    };

    // No SMTP session exists yet.
    const int32_t pop3 = POP3_NEWHANDLE();
    // Made and ended while pop3 stays open. The family therefore still has a session, and the
    // ended handle must be answered with E1200 and not with E2000.
    const int32_t quitPop3 = POP3_NEWHANDLE();
    ASSERT_GT(pop3, 0);
    ASSERT_EQ(POP3_QUIT(quitPop3), 0);
    // An open POP3 handle given to the SMTP calls counts as no session at all: the families are
    // looked up apart, and SMTP has none yet.
    expectRefused(true, with({pop3}), kNoHandle);
    expectRefused(false, with({quitPop3}), kInvalid);

    // Then no POP3 session.
    FakeServer live;
    // The third reply is for the NOOP at the end of the test. It stays unused during the refused
    // calls, since a reply is given for a line that arrives.
    live.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("250 still here\r\n");
    FakeServer ended;
    ended.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    const int32_t smtp = SMTP_LOGINMAILPORT("127.0.0.1", live.Port(), "", "u", "d");
    // Needs a server of its own, as this session is ended at once while the other has to stay open
    // and undisturbed.
    const int32_t quitSmtp = SMTP_LOGINMAILPORT("127.0.0.1", ended.Port(), "", "u", "d");
    ASSERT_GT(smtp, 0);
    ASSERT_GT(quitSmtp, 0);
    ASSERT_EQ(SMTP_QUIT(quitSmtp), 0);
    // Closes the last POP3 session, which turns the family's answer from E1200 into E2000 for the
    // round below. It must come after the first two rounds, which need pop3 open.
    ASSERT_EQ(POP3_QUIT(pop3), 0);
    // The pop3 handle has been ended by now, but even so it is no SMTP handle; with smtp open, the
    // answer is E1200 for it as well as for quitSmtp.
    expectRefused(true, with({quitSmtp, pop3}), kInvalid);
    expectRefused(false, with({smtp}), kNoHandle);

    // The log-in's HELO is all the server has seen, although each SMTP export that takes a handle
    // has just been called six times with smtp open.
    EXPECT_EQ(live.Received(), "HELO d\r\n");
    // Shows that the open session still works. Had a refused call sent a line, it would have used
    // up "250 still here", and this NOOP would not get it.
    EXPECT_EQ(SMTP_NOOP(smtp), 0);
    EXPECT_EQ(SmtpReply(smtp), "250 still here\r\n");
    QuickQuit(smtp);
}

// ---- Null pointers ------------------------------------------------------------------------

const std::string kDate = "Mon, 1 Jan 2024 10:00:00 +0000";
// The header of kMail up to the line end of its last field: find stops before "\r\n\r\n", and the
// + 2 keeps the first of the two line ends but not the empty line. That makes 192 bytes. kMail
// stands earlier in the same file, so it is initialized first.
const std::string kHeader = kMail.substr(0, kMail.find("\r\n\r\n") + 2);
const std::string kE1201 = "E1201 Syntax: pop3_GetMailSize requires mail message number > 0";
const std::string kUnknownHost = "E2414 Error unknown host: ";
const std::string kNoFile = "E1202 Error opening file: ";
// Has to match what LogInScript answers to the connection, USER and PASS. Its length, 31, is also
// the expected result of POP3_GETREPLY with a null buffer.
const std::string kPop3Reply = "+OK ready\r\n+OK user\r\n+OK pass\r\n"; // the reply of the log-in

// The exports count in int32_t while std::string counts in std::size_t; the cast keeps the two
// from being compared as signed and unsigned.
int32_t Len(const std::string& text) {
    return static_cast<int32_t>(text.size());
}

// Runs `read` on the opened part until it ends; what it read.
std::string ReadAll(int32_t h, int32_t (*read)(int32_t, char*, int32_t)) {
    // Appends by the returned count and not up to a zero byte, so it does not need the reads to
    // end their data with one. A result of 0 or below ends the loop, which means an error simply
    // yields a shorter text, and the caller's comparison fails on it.
    std::string all;
    char piece[64];
    for (int32_t n; (n = read(h, piece, sizeof piece)) > 0;)
        all.append(piece, static_cast<std::size_t>(n));
    return all;
}

// Every pointer argument null. A null text is the empty text; a null buffer gets nothing, and
// the result counts what was left out of it.
std::vector<Case> NullPointerCases() {
    // clang-format off
    return {
        {EXPORT(SMTP_LASTMSG), "a null buffer", Setup::Pop3Fresh, {},
         [](Ctx& c) { POP3_GETMAILSIZE(c.h, 0); return SMTP_LASTMSG(nullptr, 256); },
         Len(kE1201), kE1201, ""},
        {EXPORT(POP3_LASTMSG), "a null buffer", Setup::Pop3Fresh, {},
         [](Ctx& c) { POP3_GETMAILSIZE(c.h, 0); return POP3_LASTMSG(nullptr, 256); },
         Len(kE1201), kE1201, ""},
        {EXPORT(SMTP_ENABLELOG), "a null name", Setup::None, {},
         [](Ctx&) { return SMTP_ENABLELOG(nullptr, 2); },
         -1, std::nullopt, ""},
        {EXPORT(SMTP_SETTIMEZONE), "a null zone", Setup::None, {},
         [](Ctx&) { return SMTP_SETTIMEZONE(nullptr); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_SETBLOCKINGHOOK), "null hook and context", Setup::None, {},
         [](Ctx&) { return SMTP_SETBLOCKINGHOOK(nullptr, nullptr); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_SETASKHOOK), "null hook and context", Setup::None, {},
         [](Ctx&) { return SMTP_SETASKHOOK(nullptr, nullptr); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_LOGINMAIL), "every text null", Setup::None, {},
         [](Ctx&) { return SMTP_LOGINMAIL(nullptr, nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(SMTP_LOGINSECURE), "every text null", Setup::SmtpServer, {},
         [](Ctx& c) { return SMTP_LOGINSECURE(nullptr, c.port, 0, nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(SMTP_LASTCODE), "after a call that left no message", Setup::None, {},
         [](Ctx&) {
             // The message is shared by both families: a POP3 call sets the state that
             // SMTP_LASTCODE then reports, and with no message the code is 0.
             POP3_QUIT(POP3_NEWHANDLE()); // never connected: no message
             return SMTP_LASTCODE();
         },
         0, std::nullopt, ""},
        {EXPORT(SMTP_SETPROGRESSHOOK), "a null hook and context", Setup::None, {},
         [](Ctx&) { return SMTP_SETPROGRESSHOOK(nullptr, nullptr); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_SETCAFILE), "a null path: the system store", Setup::None, {},
         [](Ctx&) { return SMTP_SETCAFILE(nullptr); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_AUTH), "every text null on a HELO session", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_AUTH(c.h, nullptr, nullptr, nullptr); },
         -1, "E2111 Server does not offer AUTH", ""},
        {EXPORT(POP3_LOGINSECURE), "every text null", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_LOGINSECURE(c.h, nullptr, 0, 0, nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(SMTP_LOGINMAILPORT), "every text null", Setup::SmtpServer, {},
         [](Ctx& c) { return SMTP_LOGINMAILPORT(nullptr, c.port, nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(SMTP_LOGINMAILPORT), "null names", Setup::SmtpServer, {},
         [](Ctx& c) {
             // The handle goes into the context so that the bench ends the session. Null names are
             // sent as empty ones, hence the expected line "HELO " with nothing after the space.
             c.h = SMTP_LOGINMAILPORT("127.0.0.1", c.port, nullptr, nullptr, nullptr);
             // The number of a handle is not fixed, so the row reduces it to 0 for a session and
             // -1 for none.
             return c.h > 0 ? 0 : -1;
         },
         0, "I2105 " + kSmtpReply, "HELO \r\n"},
        {EXPORT(SMTP_GETREPLY), "a null buffer", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_GETREPLY(c.h, nullptr, 64); },
         Len(kSmtpReply), "", ""},
        {EXPORT(SMTP_VERIFY), "null address and buffer", Setup::SmtpReady, {"252 maybe\r\n"},
         [](Ctx& c) { return SMTP_VERIFY(c.h, nullptr, nullptr, 64); },
         11, "I2105 252 maybe\r\n", std::nullopt},
        {EXPORT(SMTP_EXPAND), "null list and buffer", Setup::SmtpReady, {"250 list\r\n"},
         [](Ctx& c) { return SMTP_EXPAND(c.h, nullptr, nullptr, 64); },
         10, "I2105 250 list\r\n", std::nullopt},
        {EXPORT(SMTP_HELP), "null topic and buffer", Setup::SmtpReady, {"214 help\r\n"},
         [](Ctx& c) { return SMTP_HELP(c.h, nullptr, nullptr, 64); },
         10, "I2105 214 help\r\n", "HELP\r\n"},
        {EXPORT(SMTP_SETFROMADDR), "a null sender", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_SETFROMADDR(c.h, nullptr); },
         0, "", ""},
        // An empty list holds no address: no RCPT TO goes out.
        {EXPORT(SMTP_TO), "a null list", Setup::SmtpEnvelope, {},
         [](Ctx& c) { return SMTP_TO(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_CC), "a null list", Setup::SmtpEnvelope, {},
         [](Ctx& c) { return SMTP_CC(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_BCC), "a null list", Setup::SmtpEnvelope, {},
         [](Ctx& c) { return SMTP_BCC(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_SUBJECT), "a null subject", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_SUBJECT(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_DATE), "a null date", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_DATE(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_WRITEDATA), "a null text", Setup::SmtpData, {},
         [](Ctx& c) { return SMTP_WRITEDATA(c.h, nullptr); },
         0, "", ""},
        {EXPORT(SMTP_WRITERAWDATA), "a null text", Setup::SmtpData, {},
         [](Ctx& c) { return SMTP_WRITERAWDATA(c.h, nullptr); },
         0, "", "\r\n"},
        {EXPORT(SMTP_MAILBODYTEXT), "a null body", Setup::SmtpEnvelope,
         {"354 go\r\n", "250 queued\r\n"},
         [](Ctx& c) { SMTP_DATE(c.h, kDate.c_str()); return SMTP_MAILBODYTEXT(c.h, nullptr); },
         0, "I2105 354 go\r\n250 queued\r\n",
         "DATA\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
         "From: <jane@client.example>\r\nTo: <bob@x.org>\r\nSubject: \r\nDate: " + kDate +
         "\r\n\r\n\r\n.\r\n"},
        // Without a recipient the server refuses DATA; the mail is then reset.
        {EXPORT(SMTP_SENDMAIL), "every pointer null", Setup::SmtpReady,
         {"250 sender\r\n", "503 no recipients\r\n", "250 reset\r\n"},
         [](Ctx& c) {
             // Null lists hold no address, so DATA follows MAIL FROM directly and meets the 503.
             // The final message is still the one about DATA, although the RSET after it was
             // answered with 250.
             return SMTP_SENDMAIL(c.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
         },
         -1, "E2101 Error opening DATA channel. 503 no recipients\r\n",
         "MAIL FROM: <jane@client.example>\r\nDATA\r\nRSET\r\n"},
        {EXPORT(SMTP_ADDATTACHFILE), "null name and subtype", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_ADDATTACHFILE(c.h, nullptr, 0, nullptr, 0); },
         -1, kNoFile, ""},
        {EXPORT(POP3_LOGIN), "every text null", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_LOGIN(c.h, nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(POP3_LOGINPORT), "every text null", Setup::Pop3Server, {},
         [](Ctx& c) { return POP3_LOGINPORT(c.h, nullptr, c.port, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(POP3_LOGINPORT), "null user and password", Setup::Pop3Server, {},
         [](Ctx& c) { return POP3_LOGINPORT(c.h, "127.0.0.1", c.port, nullptr, nullptr); },
         0, "I2105 " + kPop3Reply, "USER \r\nPASS \r\n"},
        {EXPORT(POP3_LOGINMAIL), "every text null", Setup::None, {},
         [](Ctx&) { return POP3_LOGINMAIL(nullptr, nullptr, nullptr); },
         -1, kUnknownHost, ""},
        {EXPORT(POP3_GETREPLY), "a null buffer", Setup::Pop3Ready, {},
         [](Ctx& c) { return POP3_GETREPLY(c.h, nullptr, 64); },
         Len(kPop3Reply), "", ""},
        {EXPORT(POP3_GETRESULTS), "a null buffer", Setup::Pop3Ready, {"+OK 1\r\n1 100\r\n.\r\n"},
         [](Ctx& c) { POP3_LISTMAILS(c.h); return POP3_GETRESULTS(c.h, nullptr, 64); },
         7, "", "LIST\r\n"},
        {EXPORT(POP3_RETRIEVEINTOFILE), "a null name", Setup::Pop3Ready,
         {"+OK\r\nSubject: x\r\n\r\nb\r\n.\r\n"},
         [](Ctx& c) { return POP3_RETRIEVEINTOFILE(c.h, 1, nullptr, 1); },
         -1, kNoFile, "RETR 1\r\n"},
        {EXPORT(POP3_GETMAILHEADER), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILHEADER(c.h, nullptr, 64, 0); },
         Len(kHeader), "", ""},
        {EXPORT(POP3_OPENMAILFILE), "a null name", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_OPENMAILFILE(c.h, nullptr); },
         -1, kNoFile, ""},
        {EXPORT(POP3_QUICKSCANFILE), "a null name", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_QUICKSCANFILE(c.h, nullptr); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_GETMAILFROM), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILFROM(c.h, nullptr, 64, 0); },
         Len("Ann <ann@example.org>"), "", ""},
        {EXPORT(POP3_GETMAILTO), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILTO(c.h, nullptr, 64, 0); },
         Len("joe@example.com"), "", ""},
        {EXPORT(POP3_GETMAILCC), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILCC(c.h, nullptr, 64, 0); },
         Len("carol@example.org"), "", ""},
        {EXPORT(POP3_GETMAILSUBJECT), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILSUBJECT(c.h, nullptr, 64, 0); },
         Len("parts"), "", ""},
        {EXPORT(POP3_GETMAILDATE), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETMAILDATE(c.h, nullptr, 64, 0); },
         Len(kDate), "", ""},
        {EXPORT(POP3_GETATTACHEDNAME), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETATTACHEDNAME(c.h, 2, nullptr, 64, 0); },
         Len("report.txt"), "", ""},
        {EXPORT(POP3_GETATTACHEDTYPE), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETATTACHEDTYPE(c.h, 2, nullptr, 64, 0); },
         Len("application/octet-stream"), "", ""},
        {EXPORT(POP3_GETDISPOSITIONTYPE), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETDISPOSITIONTYPE(c.h, 2, nullptr, 64, 0); },
         Len("attachment"), "", ""},
        {EXPORT(POP3_GETDISPOSITIONFNAME), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETDISPOSITIONFNAME(c.h, 2, nullptr, 64, 0); },
         Len("report.txt"), "", ""},
        {EXPORT(POP3_GETPARTHEADERS), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETPARTHEADERS(c.h, 1, nullptr, 64, 0); },
         Len("Content-Type: text/plain; charset=\"us-ascii\"\r\n"), "", ""},
        // A null name names no header the part has: 0 and an empty buffer.
        {EXPORT(POP3_GETHEADERFIELD), "a null name", Setup::Pop3Stored, {},
         [](Ctx& c) {
             // Starts as "stale" so that a result of 0 with an untouched buffer is told apart from
             // 0 with an empty text written into it.
             char buffer[64] = "stale";
             const int32_t result = POP3_GETHEADERFIELD(c.h, 2, nullptr, buffer, 64, 0);
             return buffer[0] == '\0' ? result : -2;
         },
         0, "", ""},
        // Without a buffer the copy-out rule gives the text's length, and -1 for the empty text
        // of a lacking header.
        {EXPORT(POP3_GETHEADERFIELD), "null name and buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETHEADERFIELD(c.h, 2, nullptr, nullptr, 64, 0); },
         -1, "", ""},
        {EXPORT(POP3_GETHEADERTYPE), "null name and buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETHEADERTYPE(c.h, 2, nullptr, nullptr, 64, 0); },
         -1, "", ""},
        {EXPORT(POP3_GETPARMVALUE), "null names and buffer", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETPARMVALUE(c.h, 2, nullptr, nullptr, nullptr, 64, 0); },
         -1, "", ""},
        // Nothing is read into no buffer: the whole part is still there afterwards.
        {EXPORT(POP3_READATTACHED), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) {
             // Opening must work first, or the read below would be refused for another reason than
             // the null buffer. -2 keeps such a failure apart from the 0 that is expected.
             if (POP3_OPENATTACHED(c.h, 2) != 0) return -2;
             const int32_t result = POP3_READATTACHED(c.h, nullptr, 64);
             // The read with the null buffer must not have moved the position: the eleven decoded
             // bytes of the Base64 part all come out afterwards.
             return ReadAll(c.h, POP3_READATTACHED) == "hello world" ? result : -2;
         },
         0, "", ""},
        {EXPORT(POP3_READBODYTEXT), "a null buffer", Setup::Pop3Stored, {},
         [](Ctx& c) {
             if (POP3_OPENREADBODYTEXT(c.h) != 0) return -2;
             const int32_t result = POP3_READBODYTEXT(c.h, nullptr, 64);
             // The line end in front of the next boundary belongs to the boundary in MIME, so the
             // body reads as "body text" without "\r\n".
             return ReadAll(c.h, POP3_READBODYTEXT) == "body text" ? result : -2;
         },
         0, "", ""},
        // The part's own name, in the current folder.
        {EXPORT(POP3_SAVEATTACHEDTO), "a null name", Setup::Pop3Stored, {},
         [](Ctx& c) {
             // The current folder belongs to the whole process. The row moves into the bench's
             // folder so that the file saved under the part's own name lands there, and goes back
             // before it checks anything.
             const std::filesystem::path previous = std::filesystem::current_path();
             std::filesystem::current_path(c.dir);
             const int32_t result = POP3_SAVEATTACHEDTO(c.h, 2, nullptr, 1);
             std::filesystem::current_path(previous);
             // Zero alone would not show where the part went, so the row also reads the file under
             // the name given in the part's header.
             return ReadFile(c.dir / "report.txt") == "hello world" ? result : -2;
         },
         0, "", ""},
    };
    // clang-format on
}

TEST(HostileCalls, NullPointers) {
    RunCases(NullPointerCases());
}

// ---- Buffer sizes -------------------------------------------------------------------------

// A call that fills a buffer under the copy-out rule (or, for the stored header, its like).
struct Filler {
    // Names the export in each failure message, next to the size that was tried, and supplies the
    // ordinal to the last test.
    Export fn;
    // Must already hold what the call copies out, for instance the log-in's reply or the opened
    // message; BufferSizes makes one bench from it for all sizes.
    Setup setup;
    // Empty for calls that send no command. Otherwise the same text is queued for each call, so
    // that the copied text does not change from one size to the next.
    std::string answer; // the server's answer to each call, when the call sends a command
    // Returns how many characters did not fit, so 0 means the whole text was copied. It is run
    // several times on one bench and has to offer the same text each time; the rows for the last
    // message therefore cause the same error anew before they copy it.
    std::function<int32_t(const Ctx&, char*, int32_t)> fill;
};

// Each row must yield a text that is not empty and fits in 1024 bytes with its zero, since
// BufferSizes first copies it whole as the model for the other sizes. The rows about parts ask for
// part 2, the attachment, which has a name and a disposition.
std::vector<Filler> Fillers() {
    using B = char*;
    // clang-format off
    return {
        {EXPORT(SMTP_LASTMSG), Setup::Pop3Fresh, "",
         [](const Ctx& c, B b, int32_t n) { POP3_GETMAILSIZE(c.h, 0); return SMTP_LASTMSG(b, n); }},
        {EXPORT(POP3_LASTMSG), Setup::Pop3Fresh, "",
         [](const Ctx& c, B b, int32_t n) { POP3_GETMAILSIZE(c.h, 0); return POP3_LASTMSG(b, n); }},
        {EXPORT(SMTP_GETREPLY), Setup::SmtpReady, "",
         [](const Ctx& c, B b, int32_t n) { return SMTP_GETREPLY(c.h, b, n); }},
        {EXPORT(SMTP_VERIFY), Setup::SmtpReady, "252 maybe\r\n",
         [](const Ctx& c, B b, int32_t n) { return SMTP_VERIFY(c.h, "bob", b, n); }},
        {EXPORT(SMTP_EXPAND), Setup::SmtpReady, "250-ann@x.org\r\n250 bob@x.org\r\n",
         [](const Ctx& c, B b, int32_t n) { return SMTP_EXPAND(c.h, "staff", b, n); }},
        {EXPORT(SMTP_HELP), Setup::SmtpReady, "214 see the manual\r\n",
         [](const Ctx& c, B b, int32_t n) { return SMTP_HELP(c.h, "", b, n); }},
        {EXPORT(POP3_GETREPLY), Setup::Pop3Ready, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETREPLY(c.h, b, n); }},
        {EXPORT(POP3_GETRESULTS), Setup::Pop3Ready, "+OK 2\r\n1 100\r\n2 200\r\n.\r\n",
         [](const Ctx& c, B b, int32_t n) {
             // Sends LIST again on each run, which takes one of the queued answers and leaves the
             // same results to be copied.
             POP3_LISTMAILS(c.h);
             return POP3_GETRESULTS(c.h, b, n);
         }},
        {EXPORT(POP3_GETMAILHEADER), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILHEADER(c.h, b, n, 0); }},
        {EXPORT(POP3_GETMAILFROM), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILFROM(c.h, b, n, 0); }},
        {EXPORT(POP3_GETMAILTO), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILTO(c.h, b, n, 0); }},
        {EXPORT(POP3_GETMAILCC), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILCC(c.h, b, n, 0); }},
        {EXPORT(POP3_GETMAILSUBJECT), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILSUBJECT(c.h, b, n, 0); }},
        {EXPORT(POP3_GETMAILDATE), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETMAILDATE(c.h, b, n, 0); }},
        {EXPORT(POP3_GETATTACHEDNAME), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETATTACHEDNAME(c.h, 2, b, n, 0); }},
        {EXPORT(POP3_GETATTACHEDTYPE), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETATTACHEDTYPE(c.h, 2, b, n, 0); }},
        {EXPORT(POP3_GETDISPOSITIONTYPE), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETDISPOSITIONTYPE(c.h, 2, b, n, 0); }},
        {EXPORT(POP3_GETDISPOSITIONFNAME), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETDISPOSITIONFNAME(c.h, 2, b, n, 0); }},
        {EXPORT(POP3_GETPARTHEADERS), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) { return POP3_GETPARTHEADERS(c.h, 2, b, n, 0); }},
        {EXPORT(POP3_GETHEADERFIELD), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) {
             return POP3_GETHEADERFIELD(c.h, 2, "Content-Disposition", b, n, 0);
         }},
        {EXPORT(POP3_GETHEADERTYPE), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) {
             return POP3_GETHEADERTYPE(c.h, 2, "Content-Type", b, n, 0);
         }},
        {EXPORT(POP3_GETPARMVALUE), Setup::Pop3Stored, "",
         [](const Ctx& c, B b, int32_t n) {
             return POP3_GETPARMVALUE(c.h, 2, "Content-Type", "name", b, n, 0);
         }},
    };
    // clang-format on
}

// Sizes that do not match the buffer: below 1 nothing is written and every character counts as
// left out; 2^31-1 with a buffer just big enough gets the text and its zero and nothing more (an
// allocated buffer, so a write past it is caught).
TEST(HostileCalls, BufferSizes) {
    // The first three must leave the buffer alone, 1 has room for the closing zero and no
    // character, and INT32_MAX claims far more than the buffer has.
    const std::vector<int32_t> sizes = {0, -1, INT32_MIN, 1, INT32_MAX};
    for (const Filler& f : Fillers()) {
        std::vector<std::string> answers;
        // One answer for the model copy and one for each of the five sizes, six in all, because
        // the calls share one bench.
        if (!f.answer.empty()) answers.assign(sizes.size() + 1, f.answer);
        Bench bench(f.setup, answers);
        // The model copy: the buffer is larger than any text of the table, so the call must report
        // 0 characters left out. ASSERT stops the test here, as the later checks have nothing to
        // compare with if this fails.
        std::vector<char> whole(1024, '#');
        ASSERT_EQ(f.fill(bench.ctx, whole.data(), static_cast<int32_t>(whole.size())), 0)
            << f.fn.name;
        const std::string text(whole.data());
        // An empty text would make the expected counts below meaningless: with no characters to
        // leave out, a copy that failed could look like one that worked.
        ASSERT_FALSE(text.empty()) << f.fn.name;
        for (int32_t size : sizes) {
            // Exactly the text and its zero. The '#' in each byte shows which ones the call wrote.
            // A new buffer for each size keeps one result from hiding the next.
            std::vector<char> buffer(text.size() + 1, '#');
            const int32_t result = f.fill(bench.ctx, buffer.data(), size);
            // For "parts" the buffer has 6 bytes. Sizes 0 and below leave "######", size 1 gives a
            // zero and then "#####", and INT32_MAX gives "parts" with its zero.
            std::string wanted(buffer.size(), '#');
            if (size == 1) wanted[0] = '\0';
            // Takes size() + 1 characters from c_str(), so the closing zero is part of the
            // expected content and is compared too.
            if (size == INT32_MAX) wanted.assign(text.c_str(), text.size() + 1);
            // Size 1 counts the full length as left out, just as 0 does, because its one byte goes
            // to the zero: 5 for "parts" in both cases.
            EXPECT_EQ(result, size == INT32_MAX ? 0 : Len(text)) << f.fn.name << ", size " << size;
            EXPECT_EQ(Shown(std::string(buffer.data(), buffer.size())), Shown(wanted))
                << f.fn.name << ", size " << size;
        }
    }
}

// A call that reads an opened part piece by piece. Unlike the calls in Fillers it returns how many
// bytes it read, writes no closing zero and goes on from where the last read stopped.
struct Reader {
    Export fn;
    // Run once on each new bench; the read is refused while no part is open.
    int32_t (*open)(int32_t);
    // A plain function pointer, so that the same export can also be handed to ReadAll for the rest
    // of the part.
    int32_t (*read)(int32_t, char*, int32_t);
    // The decoded content, which the test cuts into the piece the first read should give and the
    // piece that should remain.
    std::string part; // what the opened part holds
};

std::vector<Reader> Readers() {
    return {
        {EXPORT(POP3_READATTACHED), [](int32_t h) { return POP3_OPENATTACHED(h, 2); },
         POP3_READATTACHED, "hello world"},
        {EXPORT(POP3_READBODYTEXT), POP3_OPENREADBODYTEXT, POP3_READBODYTEXT, "body text"},
    };
}

// The reads take the low 16 bits of the size as an unsigned count: 0x10000 and -2^31 read
// nothing, -1 and 2^31-1 up to 65535 bytes, into a buffer that has room for them. Whatever is not
// read is still there for the next read.
TEST(HostileCalls, ReadSizes) {
    for (const Reader& r : Readers()) {
        for (int32_t size : {0, 0x10000, INT32_MIN, -1, INT32_MAX}) {
            // A new bench for each size, since a read moves the position in the part and would
            // leave less for the next size.
            Bench bench(Setup::Pop3Stored, {});
            ASSERT_EQ(r.open(bench.ctx.h), 0) << r.fn.name;
            // One byte more than the largest count a size can stand for, 65535, so even a full
            // read would stay inside the buffer.
            std::vector<char> buffer(65536, '#');
            // The cast does what the export is expected to do with the size: 0, 0x10000 and
            // INT32_MIN become 0 and give an empty head, -1 and INT32_MAX become 65535 and give
            // the whole part, which is shorter.
            const std::string head = r.part.substr(0, static_cast<uint16_t>(size));
            EXPECT_EQ(r.read(bench.ctx.h, buffer.data(), size), Len(head))
                << r.fn.name << ", size " << size;
            // The extra "#" shows that the byte after the data was not touched, so the read adds
            // no zero; for a count of 0 it shows that the first byte was left alone.
            EXPECT_EQ(std::string(buffer.data(), head.size() + 1), head + "#")
                << r.fn.name << ", size " << size;
            // After a count of 0 the whole part must still come, and after a full read nothing
            // more.
            EXPECT_EQ(ReadAll(bench.ctx.h, r.read), r.part.substr(head.size()))
                << r.fn.name << ", size " << size;
        }
    }
}

// ---- Odd numbers --------------------------------------------------------------------------

// Numbers other than sizes: negative, 2^31-1, -2^31, and ones whose low 16 bits are all that
// count.
std::vector<Case> OddNumberCases() {
    // Queued for the rows with message numbers the server does not know. The number itself is the
    // server's to refuse, so the command is sent and its refusal comes back behind "E2100 ".
    const std::string kNoSuch = "-ERR no such message\r\n";
    // The lambdas copy this pointer and not the array, so they write into g_buffer itself, the one
    // that Holding compares.
    char* const b = g_buffer;
    const int32_t n = sizeof g_buffer;
    // clang-format off
    return {
        {EXPORT(WEP), "reason -1", Setup::None, {},
         [](Ctx&) { return WEP(-1); },
         1, std::nullopt, ""},
        {EXPORT(WEP), "reason 2^31-1", Setup::None, {},
         [](Ctx&) { return WEP(INT32_MAX); },
         1, std::nullopt, ""},
        {EXPORT(SMTP_DEFAULTTIMEOUT), "-2^31, handed back", Setup::None, {},
         [](Ctx&) { SMTP_DEFAULTTIMEOUT(INT32_MIN); return SMTP_DEFAULTTIMEOUT(1); },
         INT32_MIN, std::nullopt, ""},
        {EXPORT(SMTP_ENABLELOG), "level -1", Setup::None, {},
         [](Ctx& c) {
             const int32_t result = SMTP_ENABLELOG(c.Path("t.log").c_str(), -1);
             // Shows that the odd level really opened a log, since SMTP_DISABLELOG gives -1 when
             // none is open. It also closes the file before the bench's folder goes away.
             return SMTP_DISABLELOG() == 0 ? result : -2;
         },
         0, std::nullopt, ""},
        {EXPORT(SMTP_SETTIMEOUT), "0x7FFF0001: 1 s", Setup::SmtpReady, {},
         [](Ctx& c) { SMTP_SETTIMEOUT(c.h, 0x7FFF0001); return SMTP_SETTIMEOUT(c.h, 1); },
         1, "", ""},
        // A long time-out, or one whose 16 bits read as negative, still lets an answered
        // command through.
        {EXPORT(SMTP_SETTIMEOUT), "40000 s, then a command", Setup::SmtpReady, {"250 ok\r\n"},
         [](Ctx& c) { SMTP_SETTIMEOUT(c.h, 40000); return SMTP_NOOP(c.h); },
         0, "I2105 250 ok\r\n", "NOOP\r\n"},
        {EXPORT(SMTP_SETTIMEOUT), "-1, then a command", Setup::SmtpReady, {"250 ok\r\n"},
         [](Ctx& c) { SMTP_SETTIMEOUT(c.h, -1); return SMTP_NOOP(c.h); },
         0, "I2105 250 ok\r\n", "NOOP\r\n"},
        {EXPORT(POP3_SETTIMEOUT), "40000 s, then a command", Setup::Pop3Ready, {"+OK\r\n"},
         [](Ctx& c) { POP3_SETTIMEOUT(c.h, 40000); return POP3_NOOP(c.h); },
         0, "I2105 +OK\r\n", "NOOP\r\n"},
        {EXPORT(SMTP_DEFAULTTIMEOUT), "40000 s, then a log-in", Setup::SmtpServer, {},
         [](Ctx& c) {
             // Has to be set before the log-in, which takes its time-out from the default. 40000
             // does not fit in a signed 16-bit number; read as one it would be -25536.
             SMTP_DEFAULTTIMEOUT(40000);
             c.h = SMTP_LOGINMAILPORT("127.0.0.1", c.port, "", "jane", "x.org");
             // Back to the bench's 1 s as soon as the log-in is done, so later waits do not run
             // with the long one.
             SMTP_DEFAULTTIMEOUT(1);
             return c.h > 0 ? 0 : -1;
         },
         0, "I2105 " + kSmtpReply, "HELO x.org\r\n"},
        {EXPORT(POP3_SETTIMEOUT), "-2^31+1: 1 s", Setup::Pop3Ready, {},
         [](Ctx& c) { POP3_SETTIMEOUT(c.h, INT32_MIN + 1); return POP3_SETTIMEOUT(c.h, 1); },
         1, "", ""},
        {EXPORT(SMTP_LOGINMAILPORT), "high bits set in the port", Setup::SmtpServer, {},
         [](Ctx& c) {
             // The bits above the low 16 are set, and the log-in must reach the server all the
             // same: for port 50000 (0xC350) the argument is 0x7FFFC350.
             c.h = SMTP_LOGINMAILPORT("127.0.0.1", 0x7FFF0000 | c.port, "", "jane", "x.org");
             return c.h > 0 ? 0 : -1;
         },
         0, "I2105 " + kSmtpReply, "HELO x.org\r\n"},
        {EXPORT(SMTP_LOGINMAILPORT), "a negative port", Setup::SmtpServer, {},
         [](Ctx& c) {
             c.h = SMTP_LOGINMAILPORT("127.0.0.1", c.port - 65536, "", "jane", "x.org");
             return c.h > 0 ? 0 : -1;
         },
         0, "I2105 " + kSmtpReply, "HELO x.org\r\n"},
        {EXPORT(POP3_LOGINPORT), "a negative port", Setup::Pop3Server, {},
         [](Ctx& c) { return POP3_LOGINPORT(c.h, "127.0.0.1", c.port - 65536, "joe", "secret"); },
         0, "I2105 " + kPop3Reply, kLoggedIn},
        {EXPORT(POP3_GETMAILSIZE), "message 0", Setup::Pop3Ready, {},
         [](Ctx& c) { return POP3_GETMAILSIZE(c.h, 0); },
         -1, kE1201, ""},
        {EXPORT(POP3_GETMAILSIZE), "message -2^31", Setup::Pop3Ready, {},
         [](Ctx& c) { return POP3_GETMAILSIZE(c.h, INT32_MIN); },
         -1, kE1201, ""},
        {EXPORT(POP3_GETMAILSIZE), "message 2^31-1", Setup::Pop3Ready, {"+OK 2147483647 120\r\n"},
         [](Ctx& c) { return POP3_GETMAILSIZE(c.h, INT32_MAX); },
         120, "I2105 +OK 2147483647 120\r\n", "LIST 2147483647\r\n"},
        {EXPORT(POP3_RETRIEVEMAIL), "message 2^31-1", Setup::Pop3Ready, {kNoSuch},
         [](Ctx& c) { return POP3_RETRIEVEMAIL(c.h, INT32_MAX); },
         -1, "E2100 " + kNoSuch, "RETR 2147483647\r\n"},
        {EXPORT(POP3_RETRIEVEMAIL), "message -2^31", Setup::Pop3Ready, {kNoSuch},
         [](Ctx& c) { return POP3_RETRIEVEMAIL(c.h, INT32_MIN); },
         -1, "E2100 " + kNoSuch, std::nullopt},
        {EXPORT(POP3_DELETEMAIL), "message 2^31-1", Setup::Pop3Ready, {kNoSuch},
         [](Ctx& c) { return POP3_DELETEMAIL(c.h, INT32_MAX); },
         -1, "E2100 " + kNoSuch, "DELE 2147483647\r\n"},
        {EXPORT(POP3_QUICKSCANMAIL), "message 2^31-1", Setup::Pop3Ready, {kNoSuch},
         [](Ctx& c) { return POP3_QUICKSCANMAIL(c.h, INT32_MAX); },
         -1, "E2100 " + kNoSuch, "TOP 2147483647 0\r\n"},
        // Low 16 bits 0: an existing file needs a Yes, and without an ask hook the answer is No.
        {EXPORT(POP3_RETRIEVEINTOFILE), "replace 0x10000", Setup::Pop3Ready, {},
         [](Ctx& c) {
             // The low 16 bits of 0x10000 are 0, which means do not replace without asking. No ask
             // hook is set, so the answer is No and the call fails before any RETR is sent.
             const std::string keep = c.Path("keep.txt");
             const int32_t result = POP3_RETRIEVEINTOFILE(c.h, 1, keep.c_str(), 0x10000);
             // The refusal has to leave the old file whole; a call that emptied it first and then
             // returned -1 would give -2 here.
             return ReadFile(c.dir / "keep.txt") == "keep\r\n" ? result : -2;
         },
         -1, std::nullopt, ""},
        {EXPORT(POP3_GETMAILFROM), "start 2^31-1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILFROM(c.h, b, n, INT32_MAX), ""); },
         0, "", ""},
        {EXPORT(POP3_GETMAILSUBJECT), "start -1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILSUBJECT(c.h, b, n, -1), "parts"); },
         0, "", ""},
        {EXPORT(POP3_GETMAILTO), "start -2^31", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILTO(c.h, b, n, INT32_MIN), "joe@example.com"); },
         0, "", ""},
        {EXPORT(POP3_GETMAILCC), "start past the end", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILCC(c.h, b, n, 17), ""); },
         0, "", ""},
        {EXPORT(POP3_GETMAILDATE), "start 2^31-1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILDATE(c.h, b, n, INT32_MAX), ""); },
         0, "", ""},
        // The header bytes left after an offset past its end: a negative count, not a wrap.
        {EXPORT(POP3_GETMAILHEADER), "offset 2^31-1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILHEADER(c.h, b, n, INT32_MAX), ""); },
         Len(kHeader) - INT32_MAX, "", ""},
        {EXPORT(POP3_GETATTACHEDNAME), "part 0", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETATTACHEDNAME(c.h, 0, b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETATTACHEDTYPE), "part 2^31-1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETATTACHEDTYPE(c.h, INT32_MAX, b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETDISPOSITIONTYPE), "part -1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETDISPOSITIONTYPE(c.h, -1, b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETDISPOSITIONFNAME), "part -2^31", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETDISPOSITIONFNAME(c.h, INT32_MIN, b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETPARTHEADERS), "part 3 of 2", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETPARTHEADERS(c.h, 3, b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETHEADERFIELD), "part 2^31-1", Setup::Pop3Stored, {},
         [=](Ctx& c) { return Holding(POP3_GETHEADERFIELD(c.h, INT32_MAX, "To", b, n, 0), ""); },
         -1, "", ""},
        {EXPORT(POP3_GETHEADERTYPE), "part 0x10001", Setup::Pop3Stored, {},
         [=](Ctx& c) {
             // The lookups of names and header fields take the part number in full, so 0x10001 is
             // no part. POP3_OPENATTACHED below goes by the low 16 bits instead, and there 0x10002
             // is part 2.
             return Holding(POP3_GETHEADERTYPE(c.h, 0x10001, "Content-Type", b, n, 0), "");
         },
         -1, "", ""},
        {EXPORT(POP3_GETPARMVALUE), "part -1", Setup::Pop3Stored, {},
         [=](Ctx& c) {
             return Holding(POP3_GETPARMVALUE(c.h, -1, "Content-Type", "name", b, n, 0), "");
         },
         -1, "", ""},
        {EXPORT(POP3_OPENATTACHED), "part 0x10002: part 2", Setup::Pop3Stored, {},
         [](Ctx& c) {
             // The content is read back because a result of 0 would not show which part was
             // opened: part 2 is "hello world", part 1 is "body text".
             const int32_t result = POP3_OPENATTACHED(c.h, 0x10002);
             return ReadAll(c.h, POP3_READATTACHED) == "hello world" ? result : -2;
         },
         0, "", ""},
        {EXPORT(POP3_OPENATTACHED), "part 0x7FFF0000: part 0", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_OPENATTACHED(c.h, 0x7FFF0000); },
         -1, "", ""},
        {EXPORT(POP3_SAVEATTACHEDTO), "part 2^31-1", Setup::Pop3Stored, {},
         [](Ctx& c) {
             const std::string name = c.Path("new.txt");
             const int32_t result = POP3_SAVEATTACHEDTO(c.h, INT32_MAX, name.c_str(), 1);
             // A part that does not exist must not leave an empty file behind, so the row fails if
             // the name exists afterwards, whatever the call returned.
             return std::filesystem::exists(c.dir / "new.txt") ? -2 : result;
         },
         -1, std::nullopt, ""},
        {EXPORT(POP3_SAVEATTACHEDTO), "overwrite 0x10000", Setup::Pop3Stored, {},
         [](Ctx& c) {
             // The same rule as for POP3_RETRIEVEINTOFILE: low 16 bits of 0 ask first, and nobody
             // answers Yes. Part 2 exists, so the file in the way is the reason for the refusal.
             const std::string keep = c.Path("keep.txt");
             const int32_t result = POP3_SAVEATTACHEDTO(c.h, 2, keep.c_str(), 0x10000);
             return ReadFile(c.dir / "keep.txt") == "keep\r\n" ? result : -2;
         },
         -1, std::nullopt, ""},
        {EXPORT(SMTP_ADDATTACHFILE), "type -1", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_ADDATTACHFILE(c.h, c.Path("att.txt").c_str(), -1, "", 0); },
         0, std::nullopt, ""},
        {EXPORT(SMTP_ADDATTACHFILE), "type 2^31-1, encode 0x10001", Setup::SmtpReady, {},
         [](Ctx& c) {
             return SMTP_ADDATTACHFILE(c.h, c.Path("att.txt").c_str(), INT32_MAX, "", 0x10001);
         },
         0, std::nullopt, ""},
    };
    // clang-format on
}

TEST(HostileCalls, OddNumbers) {
    RunCases(OddNumberCases());
}

// ---- Out of order -------------------------------------------------------------------------

// Calls that come too early, too late or twice. A command refused for the session's state sends
// nothing.
std::vector<Case> OutOfOrderCases() {
    // In rows with two calls the first one makes the state and the second is the one judged: its
    // result is returned, and the message read after the row is the one it left or allowed to
    // stay.
    const int32_t n = sizeof g_buffer;
    char* const b = g_buffer;
    // clang-format off
    return {
        {EXPORT(SMTP_QUIT), "twice", Setup::SmtpReady, {"221 bye\r\n"},
         [](Ctx& c) { SMTP_QUIT(c.h); return SMTP_QUIT(c.h); },
         -1, kNoHandle, ""},
        {EXPORT(POP3_QUIT), "twice", Setup::Pop3Ready, {"+OK bye\r\n"},
         [](Ctx& c) { POP3_QUIT(c.h); return POP3_QUIT(c.h); },
         -1, kNoHandle, ""},
        {EXPORT(SMTP_CC), "before MAIL FROM", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_CC(c.h, "bob@x.org"); },
         -1, kSync, ""},
        {EXPORT(SMTP_BCC), "before MAIL FROM", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_BCC(c.h, "bob@x.org"); },
         -1, kSync, ""},
        {EXPORT(SMTP_WRITERAWDATA), "before DATA", Setup::SmtpEnvelope, {},
         [](Ctx& c) { return SMTP_WRITERAWDATA(c.h, "x"); },
         -1, kSync, ""},
        {EXPORT(SMTP_OPENDATA), "twice", Setup::SmtpData, {},
         [](Ctx& c) { return SMTP_OPENDATA(c.h); },
         -1, kSync, ""},
        {EXPORT(SMTP_CLOSEDATA), "twice", Setup::SmtpData, {"250 queued\r\n"},
         [](Ctx& c) { SMTP_CLOSEDATA(c.h); return SMTP_CLOSEDATA(c.h); },
         -1, kSync, "\r\n.\r\n"},
        {EXPORT(SMTP_MAILBODYTEXT), "before MAIL FROM", Setup::SmtpReady, {"250 reset\r\n"},
         [](Ctx& c) { return SMTP_MAILBODYTEXT(c.h, "body"); },
         -1, kSync, std::nullopt},
        {EXPORT(SMTP_ABORT), "twice, no mail under way", Setup::SmtpReady,
         {"250 reset\r\n", "250 reset\r\n"},
         [](Ctx& c) { SMTP_ABORT(c.h); return SMTP_ABORT(c.h); },
         0, "I2105 250 reset\r\n", "RSET\r\nRSET\r\n"},
        // A whole mail with data open must not become part of the open message.
        {EXPORT(SMTP_SENDMAIL), "with data open", Setup::SmtpData, {},
         [](Ctx& c) { return SMTP_SENDMAIL(c.h, "bob@x.org", "", "", "s", "b", "", nullptr); },
         -1, std::nullopt, ""},
        {EXPORT(SMTP_CC), "after the connection was given up", Setup::SmtpGivenUp, {},
         [](Ctx& c) { return SMTP_CC(c.h, "bob@x.org"); },
         -1, kNoConnection, ""},
        {EXPORT(SMTP_BCC), "after the connection was given up", Setup::SmtpGivenUp, {},
         [](Ctx& c) { return SMTP_BCC(c.h, "bob@x.org"); },
         -1, kNoConnection, ""},
        {EXPORT(SMTP_WRITERAWDATA), "after the connection was given up", Setup::SmtpGivenUp, {},
         [](Ctx& c) { return SMTP_WRITERAWDATA(c.h, "x"); },
         -1, kNoConnection, ""},
        {EXPORT(SMTP_DISABLELOG), "twice, none open", Setup::None, {},
         [](Ctx&) { SMTP_DISABLELOG(); return SMTP_DISABLELOG(); },
         -1, std::nullopt, ""},
        {EXPORT(SMTP_VERSION), "after a failed call", Setup::Pop3Fresh, {},
         [](Ctx& c) { POP3_GETMAILSIZE(c.h, 0); return SMTP_VERSION(); },
         211, kE1201, ""},
        // Outside a hook no wait runs: nothing to cancel, and the message stays.
        {EXPORT(SMTP_CANCELWAITS), "outside any wait, after a failed call", Setup::Pop3Fresh, {},
         [](Ctx& c) { POP3_GETMAILSIZE(c.h, 0); return SMTP_CANCELWAITS(); },
         0, kE1201, ""},
        {EXPORT(POP3_NEWHANDLE), "then QUIT without a connection", Setup::None, {},
         [](Ctx&) { const int32_t h = POP3_NEWHANDLE(); return h > 0 ? POP3_QUIT(h) : -2; },
         0, std::nullopt, ""},
        {EXPORT(POP3_RESULTSSIZE), "before LIST", Setup::Pop3Ready, {},
         [](Ctx& c) { return POP3_RESULTSSIZE(c.h); },
         0, "", ""},
        {EXPORT(POP3_GETRESULTS), "before LIST", Setup::Pop3Ready, {},
         [=](Ctx& c) { return Holding(POP3_GETRESULTS(c.h, b, n), ""); },
         0, "", ""},
        // Without a stored message there is no part to open, read, save or ask about.
        {EXPORT(POP3_OPENREADBODYTEXT), "without a message", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_OPENREADBODYTEXT(c.h); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_OPENATTACHED), "without a message", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_OPENATTACHED(c.h, 1); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_READATTACHED), "before opening a part", Setup::Pop3Stored, {},
         [=](Ctx& c) { return POP3_READATTACHED(c.h, b, n); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_READBODYTEXT), "without a message", Setup::Pop3Fresh, {},
         [=](Ctx& c) { return POP3_READBODYTEXT(c.h, b, n); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_SAVEATTACHEDTO), "without a message", Setup::Pop3Fresh, {},
         [](Ctx& c) {
             const int32_t result = POP3_SAVEATTACHEDTO(c.h, 1, c.Path("new.txt").c_str(), 1);
             // Without a message there is nothing to save, and the target must not be created on
             // the way to the -1.
             return std::filesystem::exists(c.dir / "new.txt") ? -2 : result;
         },
         -1, std::nullopt, ""},
        {EXPORT(POP3_GETMAILHEADER), "without a message", Setup::Pop3Fresh, {},
         [=](Ctx& c) { return Holding(POP3_GETMAILHEADER(c.h, b, n, 0), ""); },
         -1, std::nullopt, ""},
        // Part 1 is the message itself while there are no parts, stored or not: its record is
        // empty, as the attach count of 1 says.
        {EXPORT(POP3_GETATTACHEDTYPE), "without a message", Setup::Pop3Fresh, {},
         [=](Ctx& c) { return Holding(POP3_GETATTACHEDTYPE(c.h, 1, b, n, 0), "/"); },
         0, std::nullopt, ""},
        {EXPORT(POP3_GETPARTHEADERS), "without a message", Setup::Pop3Fresh, {},
         [=](Ctx& c) { return Holding(POP3_GETPARTHEADERS(c.h, 1, b, n, 0), ""); },
         0, std::nullopt, ""},
    };
    // clang-format on
}

TEST(HostileCalls, OutOfOrder) {
    RunCases(OutOfOrderCases());
}

// ---- 1 MB texts ---------------------------------------------------------------------------

const std::string kBig(1 << 20, 'a');

// Texts of 1 MB go out whole where they are sent, and are refused whole where they are refused;
// a message that names one stays within its 255 characters.
std::vector<Case> HugeTextCases() {
    // Serves the expected texts. The lambdas without a capture cannot reach this local and use the
    // global kBig, which has the same content.
    const std::string big = kBig;
    // A name in a message is cut to its first 80 characters. With the 26 characters in front of it
    // the message has 106, well within the 255 that RunCases allows.
    const std::string cutName = kNoFile + big.substr(0, 80);
    // clang-format off
    return {
        {EXPORT(SMTP_SUBJECT), "1 MB, then the mail", Setup::SmtpEnvelope,
         {"354 go\r\n", "250 queued\r\n"},
         [](Ctx& c) {
             // Fixes the Date field, which would otherwise depend on when the test runs; the
             // expected text has to match the mail to the byte count.
             SMTP_DATE(c.h, kDate.c_str());
             return SMTP_SUBJECT(c.h, kBig.c_str()) == 0 ? SMTP_MAILBODYTEXT(c.h, "body") : -2;
         },
         0, "I2105 354 go\r\n250 queued\r\n",
         "DATA\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
         "From: <jane@client.example>\r\nTo: <bob@x.org>\r\nSubject: " + big + "\r\nDate: " +
         kDate + "\r\n\r\nbody\r\n.\r\n"},
        {EXPORT(SMTP_SENDMAIL), "a 1 MB subject", Setup::SmtpReady,
         {"250 sender\r\n", "250 recipient\r\n", "354 go\r\n", "250 queued\r\n"},
         [](Ctx& c) {
             // As in the row above, the date is set beforehand so that the mail is the same on
             // each run. The subject is expected as one unbroken line of 1 MB.
             SMTP_DATE(c.h, kDate.c_str());
             return SMTP_SENDMAIL(c.h, "bob@x.org", "", "", kBig.c_str(), "body", "", nullptr);
         },
         0, std::nullopt,
         "MAIL FROM: <jane@client.example>\r\nRCPT TO: <bob@x.org>\r\nDATA\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
         "From: <jane@client.example>\r\nTo: <bob@x.org>\r\nSubject: " + big + "\r\nDate: " +
         kDate + "\r\n\r\nbody\r\n.\r\n"},
        {EXPORT(SMTP_TO), "a 1 MB address", Setup::SmtpEnvelope, {"250 ok\r\n"},
         [](Ctx& c) { return SMTP_TO(c.h, kBig.c_str()); },
         0, "I2105 250 ok\r\n", "RCPT TO: <" + big + ">\r\n"},
        {EXPORT(SMTP_TO), "a 1 MB address with a line break", Setup::SmtpEnvelope, {},
         [](Ctx& c) { return SMTP_TO(c.h, (kBig + "\r\nRSET").c_str()); },
         -1, "E2106 Invalid address: " + big.substr(0, 80), ""},
        {EXPORT(SMTP_SETFROMADDR), "a 1 MB sender, then MAIL FROM", Setup::SmtpReady,
         {"250 ok\r\n"},
         [](Ctx& c) { return SMTP_SETFROMADDR(c.h, kBig.c_str()) == 0 ? SMTP_INITMAIL(c.h) : -2; },
         0, "I2105 250 ok\r\n", "MAIL FROM: " + big + "\r\n"},
        {EXPORT(SMTP_VERIFY), "a 1 MB address", Setup::SmtpReady, {"252 maybe\r\n"},
         [=](Ctx& c) { return SMTP_VERIFY(c.h, kBig.c_str(), g_buffer, sizeof g_buffer); },
         0, "I2105 252 maybe\r\n", "VRFY " + big + "\r\n"},
        {EXPORT(SMTP_HELP), "a 1 MB topic", Setup::SmtpReady, {"504 no such topic\r\n"},
         [=](Ctx& c) { return SMTP_HELP(c.h, kBig.c_str(), g_buffer, sizeof g_buffer); },
         0, "E2100 504 no such topic\r\n", "HELP " + big + "\r\n"},
        {EXPORT(SMTP_DATE), "a 1 MB date", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_DATE(c.h, kBig.c_str()); },
         0, "", ""},
        {EXPORT(SMTP_WRITEDATA), "a 1 MB line", Setup::SmtpData, {},
         [](Ctx& c) { return SMTP_WRITEDATA(c.h, kBig.c_str()); },
         0, "", big},
        {EXPORT(SMTP_LOGINMAILPORT), "1 MB names", Setup::SmtpServer, {},
         [](Ctx& c) {
             // A local of the lambda itself, so no capture is needed; it hides the std::string of
             // the same name. All three names are 1 MB, but HELO carries just the last one, the
             // client's domain.
             const char* big = kBig.c_str();
             c.h = SMTP_LOGINMAILPORT("127.0.0.1", c.port, big, big, big);
             return c.h > 0 ? 0 : -1;
         },
         0, "I2105 " + kSmtpReply, "HELO " + big + "\r\n"},
        {EXPORT(SMTP_ADDATTACHFILE), "a 1 MB name", Setup::SmtpReady, {},
         [](Ctx& c) { return SMTP_ADDATTACHFILE(c.h, kBig.c_str(), 0, "", 0); },
         -1, cutName, ""},
        {EXPORT(SMTP_ENABLELOG), "a 1 MB name", Setup::None, {},
         [](Ctx&) { return SMTP_ENABLELOG(kBig.c_str(), 0); },
         -1, std::nullopt, ""},
        {EXPORT(SMTP_SETTIMEZONE), "a 1 MB zone", Setup::None, {},
         [](Ctx&) {
             // The result is kept before the second call, which replaces the huge zone. The
             // setting takes no handle, so it would otherwise stay in force for the tests that
             // follow.
             const int32_t result = SMTP_SETTIMEZONE(kBig.c_str());
             SMTP_SETTIMEZONE("");
             return result;
         },
         0, std::nullopt, ""},
        {EXPORT(POP3_LOGINPORT), "a 1 MB user and password", Setup::Pop3Server, {},
         [](Ctx& c) {
             // Both texts must go out whole, each as one line, and the scripted server accepts
             // them as it does any other.
             return POP3_LOGINPORT(c.h, "127.0.0.1", c.port, kBig.c_str(), kBig.c_str());
         },
         0, std::nullopt, "USER " + big + "\r\nPASS " + big + "\r\n"},
        {EXPORT(POP3_OPENMAILFILE), "a 1 MB name", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_OPENMAILFILE(c.h, kBig.c_str()); },
         -1, cutName, ""},
        {EXPORT(POP3_QUICKSCANFILE), "a 1 MB name", Setup::Pop3Fresh, {},
         [](Ctx& c) { return POP3_QUICKSCANFILE(c.h, kBig.c_str()); },
         -1, std::nullopt, ""},
        {EXPORT(POP3_GETHEADERFIELD), "a 1 MB header name", Setup::Pop3Stored, {},
         [](Ctx& c) { return POP3_GETHEADERFIELD(c.h, 2, kBig.c_str(), g_buffer, 64, 0); },
         0, "", ""},
    };
    // clang-format on
}

TEST(HostileCalls, HugeTexts) {
    RunCases(HugeTextCases());
}

// Every export of the header's list is called by at least one table.
TEST(HostileCalls, EveryExportIsCalled) {
    // Collects ordinals and not names. A set is enough, because an export may stand in several
    // tables and the question is whether it stands in one.
    std::set<int> called;
    // The tables are built here but their calls are not run, so this test needs no server and
    // gives the same answer when it is run alone.
    for (const HandleCall& c : HandleCalls())
        called.insert(c.fn.ordinal);
    for (const Filler& f : Fillers())
        called.insert(f.fn.ordinal);
    for (const Reader& r : Readers())
        called.insert(r.fn.ordinal);
    // The four tables of Case rows are built and walked in turn. A new table has to be added to
    // one of these loops, or its exports do not count as called.
    for (auto cases : {NullPointerCases(), OddNumberCases(), OutOfOrderCases(), HugeTextCases()})
        for (const Case& c : cases)
            called.insert(c.fn.ordinal);
    // Goes from the header's list to the tables. The other direction needs no test, since EXPORT
    // compiles just for names that have an ordinal in the header. EXPECT lets one run name each
    // export that lacks a row.
    for (const Export& e : kExports)
        EXPECT_TRUE(called.count(e.ordinal)) << e.name << " has no hostile call";
}

} // namespace
