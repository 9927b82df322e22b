// SPDX-License-Identifier: MIT
// A mail on the wire against the scripted fake server: envelope order, header block, the three
// shapes of the text part, parts and boundaries, dot-stuffing, the end-of-data mark and the
// failure paths.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/reference_base64.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <thread>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

// These lines follow from the arguments in Login: the domain goes into HELO, user and domain form
// the envelope sender, and the display name appears only in the From line. Change them together.
const std::string kHelo = "HELO client.example\r\n";
const std::string kMailFrom = "MAIL FROM: <jane@client.example>\r\n";
const std::string kFrom = "From: \"Jane Doe\" <jane@client.example>\r\n";
// Tests that compare a whole message set this date through SMTP_DATE, because the default comes
// from the clock.
const std::string kDate = "Tue, 5 Mar 1996 14:03:09 +0100";
// The mark starts with the CR LF that closes the last text line, so expected texts put it straight
// behind a body that has no line end of its own.
const std::string kEnd = "\r\n.\r\n";

// Greeting and HELO; `lines` answers follow, then DATA's 354, the message up to its end mark,
// and `verdict`.
FakeServer& MailScript(FakeServer& server, int acceptedCommands,
                       const std::string& verdict = "250 queued\r\n") {
    server.Send("220 fake\r\n").Reply("250 hello\r\n");
    // Count one for MAIL FROM and one for each RCPT TO: a mail to four recipients needs 5. A wrong
    // count shifts the 354 onto another command.
    for (int i = 0; i < acceptedCommands; ++i)
        server.Reply("250 ok\r\n");
    // Returning the server lets a test chain further steps behind the verdict, such as the answer
    // to an RSET.
    return server.Reply("354 go ahead\r\n").ReadUntil(kEnd).Send(verdict);
}

int32_t Login(const FakeServer& server) {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "Jane Doe", "jane", "client.example");
}

// The boundary the library chose, read back from the message.
std::string BoundaryIn(const std::string& wire) {
    // The match points into the wire text, so the boundary is copied out before returning. A
    // single-part mail has no boundary and gives an empty string.
    std::smatch m;
    static const std::regex re("multipart/mixed; boundary=\"([^\"]*)\"");
    return std::regex_search(wire, m, re) ? m[1].str() : std::string();
}

class MailWire : public ::testing::Test {
  protected:
    void TearDown() override {
        // Runs after the test body, when a FakeServer declared there is already destroyed. A test
        // that has quit its session itself must set the handle back to -1, or it would be quit
        // twice.
        if (m_handle > 0) QuickQuit(m_handle);
    }
    int32_t Open(FakeServer& server) {
        m_handle = Login(server);
        // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failed login the test goes on with the bad handle.
        EXPECT_GT(m_handle, 0) << LastMsg();
        return m_handle;
    }
    TempDir m_dir;
    int32_t m_handle = -1;
};

} // namespace

TEST_F(MailWire, ExportByExportWithoutAttachments) {
    FakeServer server;
    // MAIL FROM plus four recipients: two from the To list, one CC and one BCC.
    MailScript(server, 5);
    int32_t h = Open(server);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 ok\r\n");
    ASSERT_EQ(SMTP_TO(h, "Bob <bob@x.org>, carol@y.org"), 0);
    // The comma inside the quotes belongs to the display name and must not split the list.
    ASSERT_EQ(SMTP_CC(h, "\"Dan, D.\" <dan@z.org>"), 0);
    ASSERT_EQ(SMTP_BCC(h, "eve@w.org"), 0);
    ASSERT_EQ(SMTP_SUBJECT(h, "Greetings\r\n folded"), 0);
    ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
    ASSERT_EQ(SMTP_MAILBODYTEXT(h, "Hello\r\n.\r\n.dot first\nbare LF\r\nno end"), 0);
    // SMTP_MAILBODYTEXT covers DATA, the message and the end mark in one call, so its message
    // joins both replies.
    EXPECT_EQ(LastMsg(), "I2105 354 go ahead\r\n250 queued\r\n");
    // The BCC address appears among the RCPT lines and nowhere in the header. In the body both
    // line-leading dots are doubled and the bare LF becomes CR LF.
    EXPECT_EQ(server.Received(),
              kHelo + kMailFrom +
                  "RCPT TO: <bob@x.org>\r\nRCPT TO: <carol@y.org>\r\nRCPT TO: <dan@z.org>\r\n"
                  "RCPT TO: <eve@w.org>\r\nDATA\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=\"us-ascii\"\r\n" +
                  kFrom +
                  "To: Bob <bob@x.org>,\r\n    <carol@y.org>\r\n"
                  "CC: \"Dan, D.\" <dan@z.org>\r\n"
                  "Subject: Greetings\r\n folded\r\n"
                  "Date: " +
                  kDate +
                  "\r\n\r\n"
                  "Hello\r\n..\r\n..dot first\r\nbare LF\r\nno end" +
                  kEnd);
    // The mail fields were cleared: the next mail has none of these recipients.
    FakeServer next;
    MailScript(next, 1);
    // Kept out of m_handle, which still holds the first session for TearDown; this one is quit at
    // the end of the test.
    int32_t h2 = Login(next);
    ASSERT_GT(h2, 0);
    ASSERT_EQ(SMTP_INITMAIL(h2), 0);
    ASSERT_EQ(SMTP_DATE(h2, kDate.c_str()), 0);
    ASSERT_EQ(SMTP_MAILBODYTEXT(h2, ""), 0);
    // To runs straight into Subject, which also shows that no CC line is written when there is no
    // such recipient.
    EXPECT_NE(next.Received().find("To: \r\nSubject: \r\n"), std::string::npos) << next.Received();
    QuickQuit(h2);
}

TEST_F(MailWire, SendMailWithBodyAndAttachments) {
    std::string text = "line one\r\n.dot line\r\nlast";
    std::string binary;
    // A fixed seed gives the same bytes on each run. The cast keeps the low eight bits, so zero
    // bytes and values above 127 can turn up.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i)
        binary += static_cast<char>(random());
    WriteFile(m_dir / "notes.txt", text);
    WriteFile(m_dir / "data.bin", binary);
    FakeServer server;
    MailScript(server, 4);
    int32_t h = Open(server);
    // The date is given before any mail is open and must survive the MAIL FROM that SMTP_SENDMAIL
    // sends itself. It is lost only when a mail already under way has to be reset first.
    ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
    std::string files = (m_dir / "notes.txt").string() + ", " + (m_dir / "data.bin").string();
    ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "carol@y.org", "dan@z.org", "Files", "See\r\n.attached",
                            files.c_str(), nullptr),
              0)
        << LastMsg();
    std::string wire = server.Received();
    std::string b = BoundaryIn(wire);
    ASSERT_FALSE(b.empty()) << wire;
    // Base64 text ends with its own CR LF, so the next boundary follows directly. The text part
    // has none and gets a CR LF in front of its boundary. The closing boundary carries two more
    // dashes and comes before the end mark.
    std::string expected =
        kHelo + kMailFrom +
        "RCPT TO: <bob@x.org>\r\nRCPT TO: <carol@y.org>\r\nRCPT TO: <dan@z.org>\r\nDATA\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"" +
        b + "\"\r\n" + kFrom +
        "To: <bob@x.org>\r\nCC: <carol@y.org>\r\nSubject: Files\r\nDate: " + kDate + "\r\n\r\n--" +
        b +
        "\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n"
        "See\r\n..attached\r\n--" +
        b +
        "\r\n"
        "content-type: text/plain; charset=\"US-ASCII\"; name=\"notes.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64Lines(text) + "--" + b +
        "\r\n"
        "content-type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64Lines(binary) + "--" + b + "--" + kEnd;
    EXPECT_EQ(wire, expected);
}

TEST_F(MailWire, AttachmentsWithoutBodyAndRawParts) {
    // A raw text part whose dot lines fall at the edge of the 512-byte reads, a message part, an
    // empty file in Base64 and unencoded.
    std::string raw(511, 'a');
    // The LF is byte 512, so the dot behind it opens the second read and is doubled only if the
    // line state survives between reads. The bare CR after "x" must come out as CR LF.
    raw += "\n.x\r";
    // 511 + 4 + 505 + 2 bytes put the second dot at offset 1022 and its CR at 1023. The second
    // read therefore ends between CR and LF, and the pair must still count as one line end.
    raw += std::string(508 - 3, 'b') + "\r\n" + ".\r\n.";
    WriteFile(m_dir / "raw.txt", raw);
    WriteFile(m_dir / "fwd.eml", "Subject: inner\r\n\r\n.body\r\n");
    WriteFile(m_dir / "empty.bin", "");
    WriteFile(m_dir / "empty.txt", "");
    FakeServer server;
    MailScript(server, 2);
    int32_t h = Open(server);
    ASSERT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / "raw.txt").c_str(), 0, "", 0), 0);
    // The number selects the content type: 0 gives text/plain, 3 an image and 4 message/rfc822,
    // whose request for Base64 is overruled. An empty subtype takes the default of its type.
    ASSERT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / "fwd.eml").c_str(), 4, "", 1), 0);
    ASSERT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / "empty.bin").c_str(), 3, "png", 0), 0);
    ASSERT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / "empty.txt").c_str(), 0, "", 0), 0);
    // Attachments were added before this call, so starting a mail must not drop them.
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
    // An empty body with attachments writes no text part at all; the first boundary belongs to
    // raw.txt.
    ASSERT_EQ(SMTP_MAILBODYTEXT(h, ""), 0) << LastMsg();
    std::string wire = server.Received();
    std::string b = BoundaryIn(wire);
    std::string stuffed(511, 'a');
    stuffed += "\r\n..x\r\n" + std::string(505, 'b') + "\r\n..\r\n..";
    // An unencoded part gets a CR LF before the next boundary even when the file ends in one, so
    // fwd.eml is followed by a blank line. The empty Base64 part adds nothing after its header.
    std::string expected = kHelo + kMailFrom + "RCPT TO: <bob@x.org>\r\nDATA\r\n" +
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"" +
                           b + "\"\r\n" + kFrom + "To: <bob@x.org>\r\nSubject: \r\nDate: " + kDate +
                           "\r\n\r\n" + "--" + b +
                           "\r\n"
                           "content-type: text/plain; charset=\"US-ASCII\"; name=\"raw.txt\"\r\n"
                           "\r\n" +
                           stuffed + "\r\n--" + b +
                           "\r\n"
                           "content-type: message/rfc822\r\n\r\n"
                           "Subject: inner\r\n\r\n..body\r\n\r\n--" +
                           b +
                           "\r\n"
                           "content-type: image/png; name=\"empty.bin\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n--" +
                           b +
                           "\r\n"
                           "content-type: text/plain; charset=\"US-ASCII\"; name=\"empty.txt\"\r\n"
                           "\r\n\r\n--" +
                           b + "--" + kEnd;
    EXPECT_EQ(wire, expected);
}

TEST_F(MailWire, ManualWayFiltersAcrossCallsAndClearsTheMail) {
    FakeServer server;
    MailScript(server, 2);
    // The second mail names no recipient, so its script is one answer to MAIL FROM and then the
    // 354.
    server.Reply("250 ok\r\n").Reply("354 go ahead\r\n").ReadUntil(kEnd).Send("250 again\r\n");
    int32_t h = Open(server);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_OPENDATA(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 354 go ahead\r\n");
    // Longer than 65535, so a length held in 16 bits would cut it.
    const std::string longLine(70000, 'z');
    // True stands for SMTP_WRITERAWDATA, which ends its text with CR LF; false for SMTP_WRITEDATA,
    // which sends only what it is given. A raw write of "" thus just ends the line begun by the
    // writes before it.
    const std::vector<std::pair<bool, std::string>> writes = {
        {false, "abc"},    {false, ".def"}, // mid-line: the dot is not doubled
        {true, ""},        {true, ".lead"}, {false, "x\n.\r\nMAIL FROM:<evil>\r\n"},
        {false, longLine}, {true, ""},
    };
    for (const auto& [raw, text] : writes) {
        int32_t rc = raw ? SMTP_WRITERAWDATA(h, text.c_str()) : SMTP_WRITEDATA(h, text.c_str());
        EXPECT_EQ(rc, 0) << text.substr(0, 20);
    }
    // Closing puts the full end mark behind the text without checking for an open line. The last
    // raw write had already ended the line, so the expected text has an empty line before the dot.
    ASSERT_EQ(SMTP_CLOSEDATA(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 queued\r\n");
    // The next mail on the same session: none of the earlier recipients in its header.
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
    const std::string longBody(100000, 'y'); // lengths are never cut at 16 bits
    ASSERT_EQ(SMTP_MAILBODYTEXT(h, longBody.c_str()), 0) << LastMsg();
    EXPECT_EQ(server.Received(),
              kHelo + kMailFrom + "RCPT TO: <bob@x.org>\r\nDATA\r\n" +
                  "abc.def\r\n..lead\r\nx\r\n..\r\nMAIL FROM:<evil>\r\n" + longLine + "\r\n" +
                  kEnd + kMailFrom + "DATA\r\n" +
                  "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n" +
                  kFrom + "To: \r\nSubject: \r\nDate: " + kDate + "\r\n\r\n" + longBody + kEnd);
}

TEST_F(MailWire, CommandsOutOfOrder) {
    FakeServer server;
    // Only one answer follows HELO, for the single SMTP_INITMAIL that is allowed through. The
    // refused calls must fail on the session's own state, without asking the server.
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n");
    int32_t h = Open(server);
    const std::string sync = "E2103 Command out of sync.";
    EXPECT_EQ(SMTP_TO(h, "bob@x.org"), -1);
    EXPECT_EQ(LastMsg(), sync);
    EXPECT_EQ(SMTP_OPENDATA(h), -1);
    EXPECT_EQ(LastMsg(), sync);
    EXPECT_EQ(SMTP_WRITEDATA(h, "x"), -1);
    EXPECT_EQ(LastMsg(), sync);
    EXPECT_EQ(SMTP_CLOSEDATA(h), -1);
    EXPECT_EQ(LastMsg(), sync);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    // A second SMTP_INITMAIL does not reset the open mail, unlike SMTP_SENDMAIL, which does.
    EXPECT_EQ(SMTP_INITMAIL(h), -1);
    EXPECT_EQ(LastMsg(), sync);
    // Nothing of these reached the server.
    EXPECT_EQ(server.Received(), kHelo + kMailFrom);
}

TEST_F(MailWire, RefusalsAndFailuresOfSendMail) {
    TempDir dir;
    const std::string missing = (dir / "gone.bin").string();
    struct Case {
        const char* name;
        // The last answer is for the RSET that SMTP_SENDMAIL sends after a failure.
        std::vector<std::string> answers; // after the greeting and HELO, one per command
        const char* to;
        std::string files;
        // All commands belong to one call, so a refused RCPT shows the MAIL reply in front of its
        // own. Faults found by the library, such as a bad address, name the fault and no reply.
        std::string lastMsg;
        // Recipients are sent while the list is being read: in the malformed list bob is already
        // accepted when the empty entry is met. Attachments are looked at after the recipients, so
        // a missing file also comes after an RCPT.
        std::string wire;  // after HELO
        int32_t code;      // SMTP_REPLYCODE afterwards: the reset's reply is not the call's
        std::string reply; // SMTP_GETREPLY afterwards
    } cases[] = {
        {"MAIL refused",
         {"550 no sender\r\n", "250 reset\r\n"},
         "bob@x.org",
         "",
         "E2100 550 no sender\r\n",
         kMailFrom + "RSET\r\n",
         550,
         "550 no sender\r\n"},
        {"RCPT refused",
         {"250 ok\r\n", "550 no such user\r\n", "250 reset\r\n"},
         "bob@x.org",
         "",
         "E2100 250 ok\r\n550 no such user\r\n",
         kMailFrom + "RCPT TO: <bob@x.org>\r\nRSET\r\n",
         550,
         "250 ok\r\n550 no such user\r\n"},
        {"malformed list",
         {"250 ok\r\n", "250 ok\r\n", "250 reset\r\n"},
         "bob@x.org,,carol@y.org",
         "",
         "E2106 Invalid address: bob@x.org,,carol@y.org",
         kMailFrom + "RCPT TO: <bob@x.org>\r\nRSET\r\n",
         250,
         "250 ok\r\n250 ok\r\n"},
        {"missing attachment",
         {"250 ok\r\n", "250 ok\r\n", "250 reset\r\n"},
         "bob@x.org",
         missing,
         "E1202 Error opening file: " + missing,
         kMailFrom + "RCPT TO: <bob@x.org>\r\nRSET\r\n",
         250,
         "250 ok\r\n250 ok\r\n"},
        {"DATA refused",
         {"250 ok\r\n", "554 no valid recipients\r\n", "250 reset\r\n"},
         "",
         "",
         "E2101 Error opening DATA channel. 554 no valid recipients\r\n",
         kMailFrom + "DATA\r\nRSET\r\n",
         554,
         "250 ok\r\n554 no valid recipients\r\n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own server and login, so no answer left in one script can reach the
        // next case.
        FakeServer server;
        server.Send("220 fake\r\n").Reply("250 hello\r\n");
        for (const auto& answer : c.answers)
            server.Reply(answer);
        int32_t h = Login(server);
        ASSERT_GT(h, 0);
        EXPECT_EQ(SMTP_SENDMAIL(h, c.to, "", "", "s", "b", c.files.c_str(), nullptr), -1) << c.name;
        EXPECT_EQ(LastMsg(), c.lastMsg) << c.name;
        EXPECT_EQ(server.Received(), kHelo + c.wire) << c.name;
        EXPECT_EQ(SMTP_REPLYCODE(h), c.code) << c.name;
        EXPECT_EQ(SmtpReply(h), c.reply) << c.name;
        QuickQuit(h);
    }
}

TEST_F(MailWire, RejectedMessage) {
    FakeServer server;
    // The first script ends with the answer to the RSET that follows the rejection; the lines
    // below hold a complete second mail on the same session.
    MailScript(server, 2, "554 rejected\r\n").Reply("250 reset\r\n");
    server.Reply("250 ok\r\n").Reply("250 ok\r\n").Reply("354 go ahead\r\n");
    server.ReadUntil(kEnd).Send("552 too big\r\n");
    int32_t h = Open(server);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    EXPECT_EQ(SMTP_MAILBODYTEXT(h, "body"), -1);
    // The message names the reply that failed; the reply text of the call holds every line read
    // during it, up to that reply.
    EXPECT_EQ(LastMsg(), "E2102 Mail DATA failed. 554 rejected\r\n");
    EXPECT_EQ(SmtpReply(h), "354 go ahead\r\n554 rejected\r\n");
    EXPECT_EQ(SMTP_REPLYCODE(h), 554);
    std::string wire = server.Received();
    EXPECT_EQ(wire.substr(wire.size() - 15), "body\r\n.\r\nRSET\r\n");
    // The manual way gives the reply class.
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_OPENDATA(h), 0);
    // Returns 5, the first digit of 552, where SMTP_MAILBODYTEXT gives -1 for the same kind of
    // refusal.
    EXPECT_EQ(SMTP_CLOSEDATA(h), 5);
    EXPECT_EQ(LastMsg(), "E2102 Mail DATA failed. 552 too big\r\n");
}

TEST_F(MailWire, AttachmentGoneAtSendingLeavesTheMessageUnended) {
    WriteFile(m_dir / "soon-gone.bin", "data");
    FakeServer server;
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
    server.Reply("354 go ahead\r\n");
    int32_t h = Open(server);
    const std::string path = (m_dir / "soon-gone.bin").string();
    // The file has to exist here, or the call would refuse it. Adding records the path, and the
    // file is opened again when the message is sent, which is what the removal below relies on.
    ASSERT_EQ(SMTP_ADDATTACHFILE(h, path.c_str(), 1, "", 1), 0);
    std::filesystem::remove(path);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    EXPECT_EQ(SMTP_MAILBODYTEXT(h, "body"), -1);
    EXPECT_EQ(LastMsg(), "E2307 Error opening file " + path + ": No such file or directory");
    // The server never saw the end of the data (it would deliver a message without its part),
    // nor an RSET that would only have been message text: the connection was given up.
    EXPECT_TRUE(server.WaitClosed());
    // Read only after the connection has closed, so nothing can still arrive and spoil the checks
    // for what is absent.
    std::string wire = server.Received();
    EXPECT_EQ(wire.find(kEnd), std::string::npos);
    EXPECT_EQ(wire.find("RSET"), std::string::npos);
    const std::string envelope = kHelo + kMailFrom + "RCPT TO: <bob@x.org>\r\nDATA\r\n";
    // Only the envelope is compared, because how much of the message text went out before the
    // failure is left open.
    EXPECT_EQ(wire.substr(0, envelope.size()), envelope);
    EXPECT_EQ(SMTP_INITMAIL(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    EXPECT_EQ(SMTP_QUIT(h), 0); // nothing left to send QUIT on
    // SMTP_QUIT has already ended the session, so TearDown must not quit it again.
    m_handle = -1;
}

TEST_F(MailWire, NoResetInsideOpenData) {
    // SMTP_ABORT and SMTP_SENDMAIL with data open both give up the connection.
    for (bool sendMail : {false, true}) {
        FakeServer server;
        server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
        server.Reply("354 go ahead\r\n");
        // Uses Login and not Open, since each round quits its own handle.
        int32_t h = Login(server);
        ASSERT_GT(h, 0);
        ASSERT_EQ(SMTP_INITMAIL(h), 0);
        ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
        ASSERT_EQ(SMTP_OPENDATA(h), 0);
        ASSERT_EQ(SMTP_WRITERAWDATA(h, "partial"), 0);
        // Between 354 and the end mark the server takes every line as message text, so an RSET
        // would not be obeyed. Ending the data would deliver half a message. Closing the
        // connection is the way out that does neither.
        int32_t rc =
            sendMail ? SMTP_SENDMAIL(h, "bob@x.org", "", "", "s", "b", "", nullptr) : SMTP_ABORT(h);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(LastMsg(), "I2409 Connection closed");
        EXPECT_TRUE(server.WaitClosed());
        // The trace stops at the written line: no end mark, no RSET, and no second MAIL FROM from
        // SMTP_SENDMAIL.
        EXPECT_EQ(server.Received(),
                  kHelo + kMailFrom + "RCPT TO: <bob@x.org>\r\nDATA\r\npartial\r\n");
        EXPECT_EQ(SMTP_QUIT(h), 0);
    }
}

TEST_F(MailWire, CallerTextsWithLineBreaksAreRefused) {
    FakeServer server;
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
    int32_t h = Open(server);
    WriteFile(m_dir / "a.bin", "x");
    const std::string file = (m_dir / "a.bin").string();
    struct Case {
        // The lambdas delay each call until the loop, so LastMsg is read right after the call it
        // belongs to. They capture by reference and must not outlive the test body.
        std::function<int32_t()> call;
        // A path with a line break is reported as a file that can't be opened, while the other
        // texts get E2108 with the name of the field.
        std::string lastMsg;
    } cases[] = {
        {[&] { return SMTP_SETFROMADDR(h, "<a@b>\r\nRCPT TO: <x@y>"); },
         "E2108 Line break not allowed in MAIL FROM"},
        {[&] { return SMTP_SUBJECT(h, "hi\r\nBcc: x@y"); },
         "E2108 Line break not allowed in Subject"},
        {[&] { return SMTP_SUBJECT(h, "hi\n there"); }, "E2108 Line break not allowed in Subject"},
        {[&] { return SMTP_DATE(h, "today\r"); }, "E2108 Line break not allowed in Date"},
        {[&] { return SMTP_SENDMAIL(h, "bob@x.org", "", "", "a\nb", "body", "", nullptr); },
         "E2108 Line break not allowed in Subject"},
        {[&] { return SMTP_ADDATTACHFILE(h, file.c_str(), 1, "zip\r\nX-Evil: 1", 1); },
         "E2108 Line break not allowed in Content-Type"},
        {[&] { return SMTP_ADDATTACHFILE(h, (file + "\nX").c_str(), 1, "", 1); },
         "E1202 Error opening file: " + file + "\nX"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.lastMsg;
        EXPECT_EQ(LastMsg(), c.lastMsg);
    }
    // Nothing reached the server; an address list with a line break is malformed as a whole.
    EXPECT_EQ(server.Received(), kHelo);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    EXPECT_EQ(SMTP_TO(h, "bob@x.org\r\nRSET"), -1);
    EXPECT_EQ(LastMsg(), "E2106 Invalid address: bob@x.org\r\nRSET");
    // Folding is allowed.
    EXPECT_EQ(SMTP_SUBJECT(h, "long\r\n subject"), 0);
    EXPECT_EQ(SMTP_DATE(h, "Tue, 5 Mar 1996\r\n\t14:03:09 +0100"), 0);
    EXPECT_EQ(server.Received(), kHelo + kMailFrom);
}

TEST_F(MailWire, EnvelopeSenderAndResetOfAMailUnderWay) {
    FakeServer server;
    // The answers fit MAIL, RSET, MAIL and RCPT in that order, then DATA. Without the reset the
    // replies would go to the wrong commands.
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n");
    server.Reply("250 reset\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
    server.Reply("354 go ahead\r\n").ReadUntil(kEnd).Send("250 queued\r\n");
    int32_t h = Open(server);
    // The given sender goes into MAIL FROM as written, without added brackets. The From header
    // keeps the login's name and address.
    ASSERT_EQ(SMTP_SETFROMADDR(h, "bounce@lists.example"), 0);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    // The frame of SMTP_ADDATTACHFILE keeps the reply of the call before.
    WriteFile(m_dir / "a.bin", "x");
    EXPECT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / "a.bin").c_str(), 1, "", 1), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 ok\r\n");
    // A mail under way is reset first; its attachment goes with it.
    ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
    ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "", "", "", "hi", "", nullptr), 0) << LastMsg();
    // The single-part Content-Type line shows that the attachment is gone. The prefix stops before
    // Date, whose value can't be known in advance.
    std::string prefix = kHelo + "MAIL FROM: bounce@lists.example\r\nRSET\r\n" +
                         "MAIL FROM: bounce@lists.example\r\nRCPT TO: <bob@x.org>\r\nDATA\r\n" +
                         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n" +
                         kFrom + "To: <bob@x.org>\r\nSubject: \r\n";
    // The rest is cut with std::min because substr throws when its start lies beyond the end; a
    // short message should fail the match and not abort the test.
    std::string wire = server.Received();
    EXPECT_EQ(wire.substr(0, prefix.size()), prefix);
    // The date given before was forgotten with the mail: this one comes from the clock.
    EXPECT_TRUE(std::regex_match(
        wire.substr(std::min(prefix.size(), wire.size())),
        std::regex(R"(Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d{1,2} [A-Z][a-z]{2} \d{4} )"
                   R"(\d\d:\d\d:\d\d [+-]\d{4}\r\n\r\nhi\r\n\.\r\n)")))
        << wire;
}

TEST_F(MailWire, FailedWriteGivesUpInsteadOfEndingTheMessage) {
    FakeServer server;
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
    // The server accepts DATA, reads one line of the message and hangs up, so the break comes
    // while the client is still writing.
    server.Reply("354 go ahead\r\n").ReadLine().Close();
    int32_t h = Open(server);
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_OPENDATA(h), 0);
    ASSERT_EQ(SMTP_WRITERAWDATA(h, "first line"), 0);
    ASSERT_TRUE(server.WaitClosed());
    // The system may still take a write or two after the close; then the reset shows.
    const std::string line(4096, 'x');
    int32_t rc = 0;
    // At most 200 tries with 5 ms between them, about a second, so a write error that never shows
    // ends the loop and fails the assertion below.
    for (int i = 0; i < 200 && rc == 0; ++i) {
        rc = SMTP_WRITEDATA(h, line.c_str());
        if (rc == 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(rc, -1);
    // The first 22 characters are the fixed part; the system's error text behind them can differ.
    EXPECT_EQ(LastMsg().substr(0, 22), "E2306 Error on socket:");
    // The failed write has already cost the session its connection, so closing must report that
    // instead of claiming the message was delivered.
    EXPECT_EQ(SMTP_CLOSEDATA(h), -1);
    EXPECT_EQ(LastMsg(), "I2409 Connection closed");
    EXPECT_EQ(SMTP_INITMAIL(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
}

TEST_F(MailWire, Base64PartsOfEverySize) {
    // Sizes around the 57-byte slice and the 512-character pieces, and a large random file.
    const std::size_t sizes[] = {0, 1, 2, 56, 57, 58, 1000, 300001};
    std::mt19937 random(11);
    std::vector<std::string> contents;
    FakeServer server;
    // Two answers are enough for MAIL FROM and RCPT TO: adding the eight attachments sends
    // nothing.
    MailScript(server, 2);
    int32_t h = Open(server);
    for (std::size_t size : sizes) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(random());
        // Appended, not `"f" + std::to_string(size)`: GCC 12 at -O3 warns of an overlapping copy
        // in that operator's inlined insert (a false -Wrestrict).
        std::string name = "f";
        name += std::to_string(size) + ".bin";
        WriteFile(m_dir / name, bytes);
        // Kept in the order of adding, which is the order in which the parts must appear.
        contents.push_back(bytes);
        ASSERT_EQ(SMTP_ADDATTACHFILE(h, (m_dir / name).c_str(), 1, "", 1), 0);
    }
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_MAILBODYTEXT(h, "parts"), 0) << LastMsg();
    std::string wire = server.Received();
    std::string b = BoundaryIn(wire);
    std::string expected;
    for (std::size_t i = 0; i < contents.size(); ++i)
        expected += "--" + b + "\r\ncontent-type: application/octet-stream; name=\"f" +
                    std::to_string(sizes[i]) +
                    ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    Base64Lines(contents[i]);
    expected += "--" + b + "--" + kEnd;
    std::size_t first = wire.find("parts\r\n--" + b);
    ASSERT_NE(first, std::string::npos);
    // Skips the 7 characters of "parts" and its CR LF, so the comparison starts at the first
    // boundary. Testing with == keeps a failure from printing some 400000 characters twice.
    EXPECT_TRUE(wire.substr(first + 7) == expected) << "Base64 parts differ";
}

// E2101 and E2102 name the reply that failed, not the first 80 characters of every reply of the
// call: the whole reply when it fits in the 80, else its last line.
TEST_F(MailWire, FailuresNameTheFailingReply) {
    // 10 + 75 + 2 characters make 87, so this line alone is over the limit and any reply holding
    // it must be shortened to its last line.
    const std::string longLine = "554-5.7.1 " + std::string(75, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::string data;    // answer to DATA
        std::string verdict; // answer to the end of data, when DATA is accepted
        // A single line that is too long has no shorter last line to fall back on and is cut: "554
        // " and 76 characters of text make exactly 80.
        std::string lastMsg;
    } cases[] = {
        {"DATA refused after many accepted replies", "554 5.5.1 Error: no valid recipients\r\n", "",
         "E2101 Error opening DATA channel. 554 5.5.1 Error: no valid recipients\r\n"},
        {"several lines that fit", "554-5.7.1 one\r\n554 5.7.1 two\r\n", "",
         "E2101 Error opening DATA channel. 554-5.7.1 one\r\n554 5.7.1 two\r\n"},
        {"several lines too long", longLine + "554 5.7.1 the last line\r\n", "",
         "E2101 Error opening DATA channel. 554 5.7.1 the last line\r\n"},
        {"one line too long", "554 " + std::string(100, 'y') + "\r\n", "",
         "E2101 Error opening DATA channel. 554 " + std::string(76, 'y')},
        {"message refused", "354 go ahead\r\n", longLine + "554 5.7.1 spam\r\n",
         "E2102 Mail DATA failed. 554 5.7.1 spam\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 2.1.0 Ok\r\n");
        for (int i = 0; i < 3; ++i)
            server.Reply("250 2.1.5 Destination address valid\r\n");
        server.Reply(c.data);
        // An empty verdict marks a case refused at DATA already, where no message text follows and
        // the script must go straight on to RSET.
        if (!c.verdict.empty()) server.ReadUntil(kEnd).Send(c.verdict);
        server.Reply("250 2.0.0 reset\r\n").Reply("250 2.0.0 Ok\r\n");
        int32_t h = Login(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(SMTP_SENDMAIL(h, "a@x.org, b@x.org, c@x.org", "", "", "s", "b", "", nullptr), -1)
            << c.name;
        EXPECT_EQ(LastMsg(), c.lastMsg) << c.name;
        // The RSET was answered with 250, yet the code of the failed reply has to remain.
        EXPECT_EQ(SMTP_REPLYCODE(h), 554) << c.name;
        const std::string failed = c.verdict.empty() ? c.data : c.verdict;
        const std::string reply = SmtpReply(h);
        // Compares the end of the reply text, since the replies to MAIL and RCPT stand before the
        // failed one. std::min keeps the start from wrapping below zero when the text is too
        // short.
        EXPECT_EQ(reply.substr(reply.size() - std::min(reply.size(), failed.size())), failed)
            << c.name;
        // The reset's answer was read all the same: the next command gets its own.
        EXPECT_EQ(SMTP_NOOP(h), 0) << c.name;
        EXPECT_EQ(SmtpReply(h), "250 2.0.0 Ok\r\n") << c.name;
        std::string wire = server.Received();
        EXPECT_EQ(wire.substr(wire.size() - 12), "RSET\r\nNOOP\r\n") << c.name;
        QuickQuit(h);
    }
}

// A text with bytes above 127 is labelled by what it is: valid UTF-8 as utf-8, any other 8-bit
// text as unknown-8bit, both sent unencoded as 8bit. ASCII keeps its us-ascii (single part) and
// 7bit (text part beside attachments) lines. The text itself goes out unchanged.
TEST_F(MailWire, EightBitTextIsLabelledByItsBytes) {
    const std::string ascii = "Content-Type: text/plain; charset=\"us-ascii\"\r\n";
    const std::string asciiPart = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n";
    const std::string utf8 =
        "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n";
    const std::string other =
        "Content-Type: text/plain; charset=\"unknown-8bit\"\r\nContent-Transfer-Encoding: 8bit\r\n";
    struct Case {
        const char* name;
        // Some literals are split before "e" because a hex escape takes in every hex digit behind
        // it. The bad sequences sit just past the limits: C0 AF would be a two-byte "/", ED A0 80
        // is U+D800, and F4 90 80 80 is U+110000, one above the accepted F4 8F BF BF.
        std::string body;
        // Both fields point at the strings declared above, which must outlive the table.
        const std::string* single; // lines of the single-part mail
        const std::string* part;   // lines of the text part beside an attachment
    } cases[] = {
        {"ASCII", "plain text\r\n~ and DEL \x7f", &ascii, &asciiPart},
        {"UTF-8, two bytes",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         &utf8, &utf8},
        {"UTF-8, three bytes", "\xe2\x82\xac 5", &utf8, &utf8},
        {"UTF-8, four bytes", "\xf0\x9f\x98\x80", &utf8, &utf8},
        {"UTF-8, highest code point", "\xf4\x8f\xbf\xbf", &utf8, &utf8},
        {"UTF-8 at the end of a long text", std::string(100000, 'a') + "\xc3\xa9", &utf8, &utf8},
        {"Latin-1",
         "Gr\xfc\xdf"
         "e",
         &other, &other},
        {"overlong two bytes", "\xc0\xaf", &other, &other},
        {"overlong three bytes", "\xe0\x80\xaf", &other, &other},
        {"surrogate", "\xed\xa0\x80", &other, &other},
        {"above the highest code point", "\xf4\x90\x80\x80", &other, &other},
        {"lead byte F5", "\xf5\x80\x80\x80", &other, &other},
        {"sequence cut by the end", "abc\xc3", &other, &other},
        {"continuation byte alone", "a\x80z", &other, &other},
        {"ASCII where a continuation belongs", "\xc3(", &other, &other},
    };
    WriteFile(m_dir / "a.bin", "x");
    const std::string attachment = (m_dir / "a.bin").string();
    for (const auto& c : cases) {
        for (bool multipart : {false, true}) {
            const std::string context = std::string(c.name) + (multipart ? ", multipart" : "");
            FakeServer server;
            MailScript(server, 2);
            int32_t h = Login(server);
            ASSERT_GT(h, 0) << context;
            if (multipart) {
                ASSERT_EQ(SMTP_ADDATTACHFILE(h, attachment.c_str(), 1, "", 1), 0);
            }
            ASSERT_EQ(SMTP_INITMAIL(h), 0);
            ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
            ASSERT_EQ(SMTP_DATE(h, kDate.c_str()), 0);
            // The label stands in front of the text, so the whole body has to be examined before
            // the header is sent. The long case hides its only two high bytes behind 100000
            // letters.
            ASSERT_EQ(SMTP_MAILBODYTEXT(h, c.body.c_str()), 0) << context << ": " << LastMsg();
            const std::string wire = server.Received();
            const std::string header =
                kFrom + "To: <bob@x.org>\r\nSubject: \r\nDate: " + kDate + "\r\n\r\n";
            const std::string b = BoundaryIn(wire);
            // The multipart text stops at the boundary that opens the attachment, as only the text
            // part matters here. The single-part text runs to the end mark.
            const std::string expected =
                multipart ? "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b +
                                "\"\r\n" + header + "--" + b + "\r\n" + *c.part + "\r\n" + c.body +
                                "\r\n--" + b + "\r\n"
                          : "MIME-Version: 1.0\r\n" + *c.single + header + c.body + kEnd;
            const std::size_t start = wire.find("MIME-Version: ");
            // Has to be fatal: compare and substr below would throw if started at npos.
            ASSERT_NE(start, std::string::npos) << context;
            EXPECT_TRUE(wire.compare(start, expected.size(), expected) == 0)
                << context << "\n"
                << wire.substr(start, 400);
            QuickQuit(h);
        }
    }
}
