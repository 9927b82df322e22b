// SPDX-License-Identifier: MIT
// Runs the C program of c_caller.c, a caller that knows the library only through vellum16.h,
// against the scripted fake server: its exit status and every byte it sent.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/reference_base64.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace vellum::test;

namespace {

// Looks at one run from both ends: the program's exit status and output on one side, the bytes the
// fake server received on the other. RunAgainst writes the attachment, starts the program with the
// server's port and returns what it left. The server's replies have to be scripted before that
// call, since the program talks to it at once.
const std::string kAttachment = "first line\r\n.second line\r\n";

class CCaller : public ::testing::Test {
  protected:
    Finished RunAgainst(const FakeServer& server) {
        // The second line starts with a dot, but the attachment travels as base64, so no dot is
        // doubled on the wire.
        WriteFile(m_dir / "notes.txt", kAttachment);
        return RunProgram(
            {VELLUM_C_CALLER, std::to_string(server.Port()), (m_dir / "notes.txt").string()},
            m_dir / "output.txt");
    }
    TempDir m_dir;
};

} // namespace

TEST_F(CCaller, SendsAMailWithAnAttachmentThroughTheHeaderAlone) {
    FakeServer server;
    // The added reply answers the program's closing QUIT.
    OneMailScript(server).Reply("221 bye\r\n");
    const Finished run = RunAgainst(server);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    // The program prints only when something is wrong, so a good run is silent.
    EXPECT_EQ(run.output, "");
    // Waits for the connection to end so that the received bytes are complete before they are
    // compared.
    ASSERT_TRUE(server.WaitClosed());

    const std::string wire = server.Received();
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(wire, found, std::regex("multipart/mixed; boundary=\"([^\"]+)\"")))
        << wire;
    // The boundary is taken from the header as sent and then expected unchanged at each delimiter.
    const std::string b = found[1].str();
    EXPECT_EQ(wire, "HELO client.example\r\n"
                    "MAIL FROM: <jane@client.example>\r\n"
                    "RCPT TO: <bob@x.org>\r\n"
                    "DATA\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"" +
                        b +
                        "\"\r\n"
                        "From: \"Jane Doe\" <jane@client.example>\r\n"
                        "To: Bob <bob@x.org>\r\n"
                        "Subject: Notes\r\n"
                        "Date: Tue, 5 Mar 1996 14:03:09 +0100\r\n\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "Content-Type: text/plain\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"
                        "See the notes.\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "content-type: text/plain; charset=\"US-ASCII\"; name=\"notes.txt\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        Base64Lines(kAttachment) + "--" + b + "--\r\n.\r\n" + "QUIT\r\n");
}

// The program's checks are real: a result it did not expect makes it fail, and say where.
TEST_F(CCaller, RefusedRecipientMakesTheProgramFail) {
    // After the refused recipient the script has replies for two more commands, a reset and the
    // QUIT with which the program ends even a failed session.
    FakeServer server;
    server.Send("220 fake\r\n")
        .Reply("250 hello\r\n")
        .Reply("250 sender ok\r\n")
        .Reply("550 no such user\r\n")
        .Reply("250 reset\r\n")
        .Reply("221 bye\r\n");
    const Finished run = RunAgainst(server);
    ASSERT_TRUE(run.exited) << run.output;
    // 1 means an unexpected result; a wrong command line would give 2.
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("SMTP_SENDMAIL gave -1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("550 no such user"), std::string::npos) << run.output;
}
