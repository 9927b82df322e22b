// SPDX-License-Identifier: MIT
// The example programs of examples/ against the scripted fake server: what they send, what they
// save and print, and that a failed step makes them stop and say why.
//
// They are the ones built here unless VELLUM_EXAMPLES_DIR names a folder holding others, such as
// the examples that scripts/test builds against an installed copy of the library.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"
#include "support/reference_base64.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace vellum::test;

namespace {

// A variable that is set but empty counts as unset, so the folder compiled in through the macro of
// the same spelling is used. With the variable set to "/opt/ex", "send_attachment" becomes
// "/opt/ex/send_attachment".
std::string Example(const std::string& name) {
    const char* chosen = std::getenv("VELLUM_EXAMPLES_DIR");
    return std::string(chosen != nullptr && *chosen != '\0' ? chosen : VELLUM_EXAMPLES_DIR) + "/" +
           name;
}

class Examples : public ::testing::Test {
  protected:
    // Takes the arguments by value because the program's path has to go in front of them. The
    // output lands in output.txt in the test's own folder, so a test must not give that name to a
    // file of its own.
    Finished Run(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), Example(name));
        return RunProgram(args, m_dir / "output.txt");
    }
    // GoogleTest builds a new fixture for each test, so files left here by one test are not seen
    // by the next.
    TempDir m_dir;
};

// A dot at the start of a line, a NUL and a byte above 127.
constexpr char kReportBytes[] = "report line\r\n.dot line\r\n\0\xff binary";
// The length is passed explicitly because the text holds a NUL, where a string made from the bare
// pointer would end. Subtracting 1 drops the literal's terminator: 34 bytes in the array, 33 in
// the string.
const std::string kReport(kReportBytes, sizeof kReportBytes - 1);

// ---- send_attachment ----

TEST_F(Examples, SendAttachmentSendsTheFileAndQuits) {
    WriteFile(m_dir / "report.bin", kReport);
    FakeServer server;
    // The closing reply has to be scripted before the program starts, since the run below returns
    // only when the conversation is over.
    OneMailScript(server).Reply("221 bye\r\n");
    const std::string file = (m_dir / "report.bin").string();
    const Finished run = Run("send_attachment", {"127.0.0.1", std::to_string(server.Port()),
                                                 "jane@client.example", "bob@x.org", file});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "sent " + file + " to bob@x.org\n");
    // The recorded bytes are read after the connection has closed, so that the final QUIT is among
    // them.
    ASSERT_TRUE(server.WaitClosed());

    const std::string wire = server.Received();
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test. The HELO name expected here is the part of the sender's address after the
    // @.
    EXPECT_EQ(wire.rfind("HELO client.example\r\nMAIL FROM: <jane@client.example>\r\n"
                         "RCPT TO: <bob@x.org>\r\nDATA\r\n",
                         0),
              0u)
        << wire;
    // These pieces are looked up one by one, so their order is not checked. The search is
    // case-sensitive, so the spelling of the header names is part of what is expected.
    for (const std::string& piece :
         {std::string("\r\nSubject: The file you asked for\r\n"),
          std::string("\r\n\r\nHere is the file, attached.\r\n"),
          "content-type: application/octet-stream; name=\"report.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n" +
              Base64Lines(kReport)})
        EXPECT_NE(wire.find(piece), std::string::npos) << piece << "\nnot in\n" << wire;
    // The boundary is not known beforehand, so it is read from the message and used to build the
    // expected ending. A boundary of b1 would give "--b1--", the lone dot that ends the data, then
    // QUIT.
    std::smatch boundary;
    ASSERT_TRUE(std::regex_search(wire, boundary, std::regex("boundary=\"([^\"]+)\""))) << wire;
    std::string end = "--";
    end.append(boundary[1].str()).append("--\r\n.\r\nQUIT\r\n");
    // Without this check a short record would make the unsigned subtraction below wrap, and substr
    // would throw instead of the test failing with a clear result.
    ASSERT_GT(wire.size(), end.size());
    EXPECT_EQ(wire.substr(wire.size() - end.size()), end) << wire;
}

TEST_F(Examples, SendAttachmentStopsAtTheStepThatFailed) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> script;
        const char* file;    // in the test's folder
        // Empty means that the full text is not pinned: the loop then checks just which call the
        // program names as failed.
        std::string output;  // all of it
        // An empty string matches any record, so the refused greeting sets no expectation about
        // what was sent.
        std::string wireEnd; // the last commands the program sent
    } cases[] = {
        {"greeting refused", [](FakeServer& s) { s.Send("554 not now\r\n").Reply("221 bye\r\n"); },
         "report.bin",
         "SMTP_LOGINMAILPORT failed, code 2104:\n"
         "  E2104 Error establishing session with mail server\n",
         ""},
        {"recipient refused",
         [](FakeServer& s) {
             // The replies answer HELO, MAIL FROM, RCPT TO and QUIT in that order; one too few or
             // too many would shift the refusal to another command.
             s.Send("220 fake\r\n")
                 .Reply("250 hello\r\n")
                 .Reply("250 sender ok\r\n")
                 .Reply("550 no such user\r\n")
                 .Reply("221 bye\r\n");
         },
         "report.bin", "SMTP_TO failed, code 2100:\n  E2100 550 no such user\n",
         "RCPT TO: <bob@x.org>\r\nQUIT\r\n"},
        {"no such file",
         [](FakeServer& s) { s.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n"); },
         "missing.bin", "", "HELO client.example\r\nQUIT\r\n"},
    };
    // missing.bin is deliberately never written. Its row expects QUIT straight after HELO, so the
    // attachment must fail before MAIL FROM goes out.
    WriteFile(m_dir / "report.bin", kReport);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        c.script(server);
        const Finished run =
            Run("send_attachment", {"127.0.0.1", std::to_string(server.Port()),
                                    "jane@client.example", "bob@x.org", (m_dir / c.file).string()});
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.code, 1) << run.output;
        if (!c.output.empty())
            EXPECT_EQ(run.output, c.output);
        else
            EXPECT_EQ(run.output.rfind("SMTP_ADDATTACHFILE failed, code ", 0), 0u) << run.output;
        ASSERT_TRUE(server.WaitClosed());
        const std::string wire = server.Received();
        ASSERT_GE(wire.size(), c.wireEnd.size()) << wire;
        // With an empty ending the start position equals the size, which substr allows and answers
        // with an empty string.
        EXPECT_EQ(wire.substr(wire.size() - c.wireEnd.size()), c.wireEnd) << wire;
    }
}

// ---- fetch_and_save ----

const std::string kNotes = "first note\r\nsecond note\r\n";
// The decoded form of the quoted-printable part: =3D stands for an equals sign and =09 for a tab.
// It has no final CR LF because the line break before a boundary belongs to the boundary.
const std::string kTable = "a=1\tb=2\r\nc=3";

// A message of three parts: a body without a name, a Base64 part named by its type and a
// quoted-printable one named by its disposition alone.
const std::string kMessage = "From: Ann <ann@x.org>\r\n"
                             "Subject: Notes\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                             "\r\n"
                             "--b1\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "See the two files.\r\n"
                             "--b1\r\n"
                             "Content-Type: text/plain; name=\"notes.txt\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n" +
                             Base64Lines(kNotes) +
                             "--b1\r\n"
                             "Content-Type: text/tab-separated-values\r\n"
                             "Content-Disposition: attachment; filename=\"table.tsv\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n"
                             "\r\n"
                             "a=3D1=09b=3D2\r\n"
                             "c=3D3\r\n"
                             "--b1--\r\n";

// Answers the log-in, STAT and RETR, and leaves the reply to QUIT to the caller. The closing dot
// stands on its own line because kMessage ends in CR LF, and no line of the message starts with a
// dot that would need doubling.
FakeServer& FetchScript(FakeServer& server, const std::string& stat) {
    return LogInScript(server).Reply(stat).Reply("+OK message follows\r\n" + kMessage + ".\r\n");
}

TEST_F(Examples, FetchAndSaveSavesEveryPart) {
    FakeServer server;
    // The 900 bytes announced here differ from the real length on purpose of the check below: the
    // printed size must be that of the message, while the count of 2 comes from this reply.
    FetchScript(server, "+OK 2 900\r\n").Reply("+OK bye\r\n");
    std::filesystem::create_directory(m_dir / "saved");
    const Finished run = Run("fetch_and_save", {"127.0.0.1", std::to_string(server.Port()), "joe",
                                                "secret", "1", (m_dir / "saved").string()});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "message 1 of 2, " + std::to_string(kMessage.size()) +
                              " bytes\n"
                              "part 1: text/plain, part-1\n"
                              "part 2: text/plain, notes.txt\n"
                              "part 3: text/tab-separated-values, table.tsv\n");
    ASSERT_TRUE(server.WaitClosed());
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "STAT\r\nRETR 1\r\nQUIT\r\n");
    // The line break before the boundary is not part of the body. The notes keep their last CR LF
    // because it is inside the Base64 data.
    EXPECT_EQ(ReadFile(m_dir / "saved" / "part-1"), "See the two files.");
    EXPECT_EQ(ReadFile(m_dir / "saved" / "notes.txt"), kNotes);
    EXPECT_EQ(ReadFile(m_dir / "saved" / "table.tsv"), kTable);
}

TEST_F(Examples, FetchAndSaveStopsAtTheStepThatFailed) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> script;
        std::string output;
        // Empty means that the log-in itself failed; the record must then end at PASS, with no
        // QUIT.
        std::string wire; // after the log-in
    } cases[] = {
        {"password refused",
         [](FakeServer& s) {
             s.Send("+OK ready\r\n").Reply("+OK user\r\n").Reply("-ERR wrong\r\n");
         },
         "POP3_LOGINPORT failed, code 2100:\n  E2100 +OK ready\n  +OK user\n  -ERR wrong\n", ""},
        {"empty mailbox",
         [](FakeServer& s) { LogInScript(s).Reply("+OK 0 0\r\n").Reply("+OK bye\r\n"); },
         "there is no message 1: the mailbox holds 0\n", "STAT\r\nQUIT\r\n"},
        {"retrieval refused",
         [](FakeServer& s) {
             LogInScript(s).Reply("+OK 1 900\r\n").Reply("-ERR locked\r\n").Reply("+OK bye\r\n");
         },
         "POP3_RETRIEVEMAIL failed, code 2100:\n  E2100 -ERR locked\n",
         "STAT\r\nRETR 1\r\nQUIT\r\n"},
        // The file of the second part is there already; the first part was saved.
        {"existing file kept",
         [](FakeServer& s) { FetchScript(s, "+OK 1 900\r\n").Reply("+OK bye\r\n"); },
         "message 1 of 1, " + std::to_string(kMessage.size()) +
             " bytes\n"
             "part 1: text/plain, part-1\n"
             "part 2: text/plain, notes.txt\n"
             "POP3_SAVEATTACHEDTO failed, code 0:\n  (no message)\n",
         "STAT\r\nRETR 1\r\nQUIT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps a part-1 saved by one case away from the others.
        TempDir saved;
        // Planted in every case, though just the last one gets as far as saving a part under this
        // name.
        WriteFile(saved / "notes.txt", "mine");
        FakeServer server;
        c.script(server);
        const Finished run = Run("fetch_and_save", {"127.0.0.1", std::to_string(server.Port()),
                                                    "joe", "secret", "1", saved.Path().string()});
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_EQ(run.output, c.output);
        ASSERT_TRUE(server.WaitClosed());
        // The whole record is compared, not its end, so an extra command after the failed step
        // also fails the test.
        EXPECT_EQ(server.Received(), (c.wire.empty() ? "USER joe\r\nPASS secret\r\n"
                                                     : std::string(kLoggedIn) + c.wire));
        EXPECT_EQ(ReadFile(saved / "notes.txt"), "mine");
    }
}

} // namespace
