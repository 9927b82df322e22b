// SPDX-License-Identifier: MIT
// The vellum program against the real servers of the sandbox: a mail with two attachments sent
// to aiosmtpd, that same message served by Dovecot, listed, fetched, its parts listed and
// extracted, and the files compared with the originals.
#include "support/library_helpers.h"
#include "support/program.h"
#include "support/real_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace vellum::test;
namespace fs = std::filesystem;

namespace {

// args is taken by value, so putting the program's path in front leaves the caller's list alone.
ProgramRun Vellum(std::vector<std::string> args, ProgramOptions options = {}) {
    args.insert(args.begin(), VELLUM_PROGRAM);
    return RunProgram(args, options);
}

std::string Server(const RealServer& server) {
    return server.Host() + ":" + std::to_string(server.Port());
}

// The password goes in through the environment, so no run here has it among its arguments.
ProgramOptions WithPassword(const std::string& password = RealServer::Password()) {
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=" + password};
    return options;
}

class ProgramOnRealServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixed seed gives the same bytes on each run. The cast keeps the low eight bits of
        // each number, so CR, LF, NUL and bytes above 127 can turn up and the attachment must
        // survive as binary.
        std::mt19937 random(11);
        m_photo.resize(200000);
        for (char& c : m_photo)
            c = static_cast<char>(random());
        WriteFile(m_dir / "photo.bin", m_photo);
        WriteFile(m_dir / "notes.txt", m_notes);
        // Bare LF ends must become CR LF for the wire, and the dot that SMTP doubles at the start
        // of a line must be single again when the mail is read.
        WriteFile(m_dir / "body.txt", "Hello Joe,\n.a line with a leading dot\nbye\n");
    }

    // Sends the mail to aiosmtpd and returns it as delivered.
    std::string SendThrough(AiosmtpdServer& smtp) {
        const ProgramRun run =
            Vellum({"send", "--server", Server(smtp), "--from", "demo@client.example", "--name",
                    "Demo User", "--to", RealServer::Address(), "--subject", "Two files", "--body",
                    (m_dir / "body.txt").string(), "--attach", (m_dir / "photo.bin").string(),
                    "--attach", (m_dir / "notes.txt").string()});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        std::vector<DeliveredMessage> mail = smtp.Messages(1);
        // ASSERT macros need a void function, so anything but exactly one mail gives an empty
        // string, which the caller must test before going on.
        if (mail.size() != 1) return {};
        EXPECT_NE(mail[0].envelope.find("\"mail_from\": \"demo@client.example\""),
                  std::string::npos)
            << mail[0].envelope;
        EXPECT_NE(mail[0].envelope.find("\"rcpt_tos\": [\"joe@example.com\"]"), std::string::npos)
            << mail[0].envelope;
        return mail[0].bytes;
    }

    // Both the mail from aiosmtpd and the copy fetched from Dovecot go through here, held to the
    // same listing and bytes. A failed ASSERT leaves this helper but not the test that called it.
    void ExpectAttachmentsIn(const fs::path& mail, const fs::path& out) {
        const ProgramRun parts = Vellum({"parts", mail.string()});
        ASSERT_EQ(parts.code, 0) << parts.err;
        // 45 is the body after LF became CR LF: 12 for the greeting line, 28 for the dotted line
        // and 5 for bye. The CR LF in front of the next delimiter is not counted.
        EXPECT_EQ(parts.out, "1\ttext/plain\t-\t45\n"
                             "2\tapplication/octet-stream\tphoto.bin\t200000\n"
                             "3\ttext/plain\tnotes.txt\t" +
                                 std::to_string(m_notes.size()) + "\n");
        const ProgramRun extract = Vellum({"extract", mail.string(), "-d", out.string()});
        ASSERT_EQ(extract.code, 0) << extract.err;
        // The body has no name and is not saved when no part is asked for by number.
        EXPECT_EQ(extract.out,
                  (out / "photo.bin").string() + "\n" + (out / "notes.txt").string() + "\n");
        EXPECT_EQ(ReadFile(out / "photo.bin"), m_photo);
        EXPECT_EQ(ReadFile(out / "notes.txt"), m_notes);
    }

    TempDir m_dir;
    std::string m_photo;
    const std::string m_notes = "first line\r\n.second line\r\n";
};

} // namespace

TEST_F(ProgramOnRealServers, SentByAiosmtpdServedByDovecotAndTakenApart) {
    AiosmtpdServer smtp;
    REAL_SERVER_START_OR_SKIP(smtp);
    const std::string delivered = SendThrough(smtp);
    ASSERT_FALSE(delivered.empty());
    WriteFile(m_dir / "delivered.eml", delivered);
    ExpectAttachmentsIn(m_dir / "delivered.eml", m_dir / "from-smtp");
    const ProgramRun shown = Vellum({"show", (m_dir / "delivered.eml").string()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("From: \"Demo User\" <demo@client.example>\n"), std::string::npos);
    // The blank line in the pattern ties the text to the end of the header fields. Output lines
    // end in LF alone.
    EXPECT_NE(shown.out.find("\n\nHello Joe,\n.a line with a leading dot\nbye\n"),
              std::string::npos)
        << shown.out;

    // Dovecot comes second because the message put into its mailbox is the one aiosmtpd delivered.
    DovecotServer pop3;
    REAL_SERVER_START_OR_SKIP(pop3);
    ASSERT_FALSE(pop3.DropMessage(delivered).empty());
    const std::vector<std::string> login = {"pop3", "--server", Server(pop3), "--user",
                                            RealServer::User()};
    // Each call is a new process with its own POP3 session; the words are appended to a copy of
    // login, which stays as it is for the next call.
    auto command = [&](std::vector<std::string> words) {
        std::vector<std::string> args = login;
        args.insert(args.end(), words.begin(), words.end());
        return Vellum(args, WithPassword());
    };
    // With one message in the box the two answers look alike: stat gives count and total size,
    // list gives number and size.
    const std::string size = std::to_string(delivered.size());
    const ProgramRun stat = command({"stat"});
    EXPECT_EQ(stat.code, 0) << stat.err;
    EXPECT_EQ(stat.out, "1 " + size + "\n");
    const ProgramRun list = command({"list"});
    EXPECT_EQ(list.out, "1 " + size + "\n") << list.err;
    const ProgramRun top = command({"top", "1"});
    EXPECT_EQ(top.code, 0) << top.err;
    EXPECT_NE(top.out.find("Subject: Two files\r\n"), std::string::npos) << top.out;
    const ProgramRun get = command({"get", "1", "-o", (m_dir / "fetched.eml").string()});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(ReadFile(m_dir / "fetched.eml"), delivered);
    const ProgramRun toOutput = command({"get", "1"});
    EXPECT_EQ(toOutput.out, delivered);
    ExpectAttachmentsIn(m_dir / "fetched.eml", m_dir / "from-pop3");

    // A refused log-in exits with 1 and passes on the server's -ERR line.
    const ProgramRun wrong = Vellum({"pop3", "--server", Server(pop3), "--user", "joe", "stat"},
                                    WithPassword("not-the-password"));
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("-ERR"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("not-the-password"), std::string::npos);

    // POP3 removes a marked message when its session ends with QUIT, so the result is read in a
    // new session.
    const ProgramRun removed = command({"delete", "1"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(command({"stat"}).out, "0 0\n");
}
