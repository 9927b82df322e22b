// SPDX-License-Identifier: MIT
// The vellum program against the scripted fake server and on mail files: exit statuses, standard
// output and error, the exact bytes it sends, where extracted files land, and where the password
// never shows.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/program.h"
#include "support/reference_base64.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

using namespace vellum::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The program's path becomes the first argument, as a process expects. Options left at their
// default give a run without a password in its environment from the test.
ProgramRun Vellum(std::vector<std::string> args, ProgramOptions options = {}) {
    args.insert(args.begin(), VELLUM_PROGRAM);
    return RunProgram(args, options);
}

std::string Port(const FakeServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
}

// ---- usage, help, version ---------------------------------------------------------------------

struct UsageCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> args;
    const char* said; // in standard error
};

// Each row has one mistake in otherwise complete arguments, so the text found in standard error
// belongs to that mistake. The host h is a mere filler. The limits are tried just outside: port
// 70000 is above 65535, and message 0 lies below the first POP3 number, 1. Pop3WithoutAnyPassword
// depends on the test passing neither a password file nor VELLUM_PASSWORD.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "usage: vellum"},
    {"UnknownCommand", {"fetch"}, "unknown command fetch"},
    {"SendWithoutFrom",
     {"send", "--server", "h", "--to", "a@b", "--subject", "s"},
     "--from is missing"},
    {"SendFromWithoutDomain",
     {"send", "--server", "h", "--from", "jane", "--to", "a@b", "--subject", "s"},
     "an address user@domain"},
    {"SendWithoutTo", {"send", "--server", "h", "--from", "j@x", "--subject", "s"}, "--to"},
    {"SendUnknownSecurity",
     {"send", "--server", "h", "--from", "j@x", "--to", "a@b", "--subject", "s", "--security",
      "ssl"},
     "plain, ehlo, starttls or tls"},
    {"SendPortOutOfRange",
     {"send", "--server", "h:70000", "--from", "j@x", "--to", "a@b", "--subject", "s"},
     "a number from 1 to 65535"},
    {"SendUserWithHelo",
     {"send", "--server", "h", "--from", "j@x", "--to", "a@b", "--subject", "s", "--user", "j"},
     "--user goes with"},
    {"SendCaFileWithoutTls",
     {"send", "--server", "h", "--from", "j@x", "--to", "a@b", "--subject", "s", "--ca-file", "c"},
     "--ca-file goes with"},
    {"UnknownOption", {"parts", "--color", "m.eml"}, "unknown option --color"},
    {"OptionWithoutValue", {"extract", "m.eml", "-d"}, "-d needs a value"},
    {"Pop3WithoutCommand", {"pop3", "--server", "h", "--user", "joe"}, "which command?"},
    {"Pop3GetWithoutNumber", {"pop3", "--server", "h", "--user", "joe", "get"}, "get takes one"},
    {"Pop3NumberZero", {"pop3", "--server", "h", "--user", "joe", "top", "0"}, "message 0"},
    {"Pop3StatWithNumber", {"pop3", "--server", "h", "--user", "joe", "stat", "1"}, "no number"},
    {"Pop3WithoutUser", {"pop3", "--server", "h", "stat"}, "--user is missing"},
    {"Pop3Ehlo", {"pop3", "--server", "h", "--user", "j", "--security", "ehlo", "stat"}, "SMTP"},
    {"Pop3UnknownAuth", {"pop3", "--server", "h", "--user", "j", "--auth", "cram", "stat"}, "apop"},
    {"Pop3TimeoutNotANumber",
     {"pop3", "--server", "h", "--user", "j", "--timeout", "5s", "stat"},
     "--timeout 5s"},
    {"Pop3WithoutAnyPassword", {"pop3", "--server", "h", "--user", "j", "stat"}, "no password"},
    {"PartsWithoutFile", {"parts"}, "one mail FILE"},
    {"ShowTwoFiles", {"show", "a", "b"}, "one mail FILE"},
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

} // namespace

// Status 2 stands for a wrong call, as against 1 for a run that was called rightly and failed.
// Standard output must stay empty, so that a script reading it does not take the usage text for a
// result.
TEST_P(Usage, ExitsWithTwoAndAShortUsageOnStandardError) {
    const ProgramRun run = Vellum(GetParam().args);
    // Checked first and with ASSERT, because the status is worth comparing only for a process that
    // ended by itself.
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: vellum"), std::string::npos) << run.err;
}

// The lambda names each test after its row, so a failure reads as the case and not as an index.
INSTANTIATE_TEST_SUITE_P(Program, Usage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramHelp, EachCommandHasItsHelpAndTheProgramItsVersion) {
    for (const char* command : {"send", "pop3", "parts", "extract", "show"}) {
        const ProgramRun run = Vellum({command, "--help"});
        EXPECT_EQ(run.code, 0) << command;
        // rfind with position 0 can match at the very start and nowhere else, so a result of 0
        // means "starts with", and the rest of the help text is free to change.
        EXPECT_EQ(run.out.rfind(std::string("usage: vellum ") + command, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const ProgramRun help = Vellum({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("VELLUM_PASSWORD"), std::string::npos);
    const ProgramRun version = Vellum({"--version"});
    EXPECT_EQ(version.code, 0);
    // regex_match has to cover the whole output, so the final newline counts and nothing may
    // follow it. The dots and brackets are escaped to stand for themselves. A new version number
    // needs a change here.
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("vellum 2\\.11 \\(libvellum16 2\\.11\\)\n")))
        << version.out;
}

// ---- send ---------------------------------------------------------------------------------------

namespace {

class Send : public ::testing::Test {
  protected:
    TempDir m_dir;
};

// Greeting, HELO and `accepted` more commands answered 250, then DATA, the message and QUIT.
FakeServer& SendScript(FakeServer& server, int accepted) {
    // The greeting is a Send because an SMTP server speaks first; the later answers each wait for
    // a command from the client.
    server.Send("220 fake\r\n").Reply("250 hello\r\n");
    for (int i = 0; i < accepted; ++i)
        server.Reply("250 ok\r\n");
    // After 354 the client sends many lines that get no answer, so they are read as one block up
    // to the line with a single dot. Dot stuffing keeps that sequence from turning up earlier in
    // the message.
    return server.Reply("354 go ahead\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .Reply("221 bye\r\n");
}

} // namespace

TEST_F(Send, TheWireBytesOfAMailWithTwoAttachments) {
    const std::string photo = RandomBytes(1000, 1);
    const std::string notes = "first\r\n.second\r\n";
    WriteFile(m_dir / "photo.bin", photo);
    WriteFile(m_dir / "notes.txt", notes);
    // The text ends without a line end and its second line starts with a dot, which gives the wire
    // check three things to show: CR LF for LF, a doubled dot, and a line end before the
    // delimiter.
    WriteFile(m_dir / "body.txt", "Hi,\n.a dot\nbye");
    FakeServer server;
    // MAIL FROM plus one RCPT TO each for the --to, --cc and --bcc addresses.
    SendScript(server, 4);
    // With the date given, the boundary is the one part of the wire text the test cannot know
    // beforehand. No --domain is given, so HELO must take its name from the sender's address:
    // client.example.
    const ProgramRun run = Vellum({"send",
                                   "--server",
                                   Port(server),
                                   "--from",
                                   "demo@client.example",
                                   "--name",
                                   "Demo User",
                                   "--to",
                                   "joe@example.com",
                                   "--cc",
                                   "carol@example.org",
                                   "--bcc",
                                   "dan@example.net",
                                   "--subject",
                                   "Two files",
                                   "--body",
                                   (m_dir / "body.txt").string(),
                                   "--attach",
                                   (m_dir / "photo.bin").string(),
                                   "--attach",
                                   (m_dir / "notes.txt").string(),
                                   "--date",
                                   "Tue, 5 Mar 1996 14:03:09 +0100"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The comparison below takes in the final QUIT, so the conversation must be over before the
    // received bytes are copied.
    ASSERT_TRUE(server.WaitClosed());
    // Has to be a named string that outlives found, because the match keeps iterators into it and
    // no text of its own.
    const std::string wire = server.Received();
    std::smatch found;
    // The boundary is read from the header and then required at each delimiter, so the test holds
    // whatever value the program picks, as long as it is the same one throughout.
    ASSERT_TRUE(std::regex_search(wire, found, std::regex("boundary=\"([^\"]+)\""))) << wire;
    const std::string b = found[1].str();
    // Compares the whole conversation at once, so an extra command, header field or blank line
    // fails too. The --bcc address appears in a RCPT TO but in no header field, which is what
    // keeps it hidden from the others. The dotted body line goes out as "..a dot", while the
    // dotted line of notes.txt needs no doubling: it travels in base64, whose alphabet has no dot.
    EXPECT_EQ(wire, "HELO client.example\r\n"
                    "MAIL FROM: <demo@client.example>\r\n"
                    "RCPT TO: <joe@example.com>\r\n"
                    "RCPT TO: <carol@example.org>\r\n"
                    "RCPT TO: <dan@example.net>\r\n"
                    "DATA\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"" +
                        b +
                        "\"\r\n"
                        "From: \"Demo User\" <demo@client.example>\r\n"
                        "To: <joe@example.com>\r\n"
                        "CC: <carol@example.org>\r\n"
                        "Subject: Two files\r\n"
                        "Date: Tue, 5 Mar 1996 14:03:09 +0100\r\n\r\n"
                        "--" +
                        b +
                        "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                        "Hi,\r\n..a dot\r\nbye\r\n"
                        "--" +
                        b +
                        "\r\ncontent-type: application/octet-stream; name=\"photo.bin\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        Base64Lines(photo) + "--" + b +
                        "\r\ncontent-type: text/plain; charset=\"US-ASCII\"; name=\"notes.txt\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        Base64Lines(notes) + "--" + b + "--\r\n.\r\nQUIT\r\n");
}

TEST_F(Send, BodyFromStandardInputAndRepeatedRecipients) {
    WriteFile(m_dir / "in.txt", "from stdin\r\n");
    FakeServer server;
    // One MAIL FROM and two RCPT TO.
    SendScript(server, 3);
    ProgramOptions options;
    // The file is the process's standard input, which --body reads when its value is a single "-".
    options.input = (m_dir / "in.txt").string();
    // The letter D as a date shows that the value goes into the header as given, and --domain sets
    // the HELO name.
    const ProgramRun run =
        Vellum({"send", "--server", Port(server), "--from", "a@x.org", "--to", "b@y.org", "--to",
                "c@z.org", "--subject", "s", "--body", "-", "--domain", "x.org", "--date", "D"},
               options);
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(server.WaitClosed());
    // Without attachments the mail is a single text part with no boundary. The second recipient
    // goes on a folded line, set in by four spaces. The input already ends in CR LF and is not
    // turned into CR CR LF; one more CR LF follows it before the closing dot, hence the empty
    // line.
    EXPECT_EQ(server.Received(), "HELO x.org\r\nMAIL FROM: <a@x.org>\r\nRCPT TO: <b@y.org>\r\n"
                                 "RCPT TO: <c@z.org>\r\nDATA\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                                 "From: <a@x.org>\r\nTo: <b@y.org>,\r\n    <c@z.org>\r\n"
                                 "Subject: s\r\nDate: D\r\n\r\nfrom stdin\r\n\r\n.\r\nQUIT\r\n");
}

namespace {

struct SendFailure {
    const char* name;
    // Plays the server's side up to the refusal. It is called on a fresh server in each test, so
    // no state passes from one case to another.
    std::function<void(FakeServer&)> script;
    // Appended after the common arguments; empty where the server alone causes the failure.
    std::vector<std::string> extra;
    const char* said;
    // False when the program must give up before it opens a connection.
    bool connects;
};

class SendFails : public ::testing::TestWithParam<SendFailure> {};

// The rows go through the places where sending can stop: at a recipient, after the message, at the
// greeting, at STARTTLS, and before connecting at all. An attachment that cannot be read must be
// found before the server is bothered, hence the empty script and connects set to false.
const SendFailure kSendFailures[] = {
    {"RecipientRefused",
     [](FakeServer& s) {
         // The answers go to the greeting, HELO, MAIL FROM and RCPT TO in turn, so the 550 meets
         // the one recipient.
         s.Send("220 x\r\n").Reply("250 hi\r\n").Reply("250 ok\r\n").Reply("550 no such user\r\n");
     },
     {},
     "550 no such user",
     true},
    {"MessageRefused",
     [](FakeServer& s) {
         // All commands pass, DATA included, and the refusal comes after the closing dot. The
         // program must therefore read the answer to the message itself and not take 354 as
         // success.
         s.Send("220 x\r\n").Reply("250 hi\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
         s.Reply("354 go\r\n").ReadUntil("\r\n.\r\n").Send("554 rejected\r\n").Reply("221 bye\r\n");
     },
     {},
     "554 rejected",
     true},
    {"GreetingRefused", [](FakeServer& s) { s.Send("554 go away\r\n"); }, {}, "log-in", true},
    {"StartTlsRefused",
     [](FakeServer& s) {
         // The EHLO answer lists the keyword, yet the command gets a 454. The run has to end with
         // the E2111 text in this case as well.
         s.Send("220 x\r\n").Reply("250-x\r\n250 STARTTLS\r\n").Reply("454 not now\r\n");
     },
     {"--security", "starttls"},
     "E2111 Server does not offer STARTTLS",
     true},
    {"MissingAttachment",
     [](FakeServer&) {},
     {"--attach", "/nonexistent/x"},
     "cannot attach",
     false},
};

} // namespace

TEST_P(SendFails, ExitsWithOneAndTheReason) {
    const SendFailure& c = GetParam();
    FakeServer server;
    // The script is in place before the client starts, so the first answer is ready when it
    // connects.
    c.script(server);
    std::vector<std::string> args = {"send", "--server", Port(server), "--from", "a@x.org",
                                     "--to", "b@y.org",  "--subject",  "s"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=secret"};
    const ProgramRun run = Vellum(args, options);
    EXPECT_EQ(run.code, 1) << run.err;
    // Errors open with program and command, which tells a caller running several commands which
    // one spoke.
    EXPECT_EQ(run.err.rfind("vellum send: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Exactly one connection also means that a refused mail is not tried again by itself.
    EXPECT_EQ(server.Connections(), c.connects ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Program, SendFails, ::testing::ValuesIn(kSendFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pop3 ---------------------------------------------------------------------------------------

namespace {

const std::string kMessage = "Subject: one\r\n\r\n.dot first\r\nbody\r\n";
// kMessage as it travels in a POP3 answer: the line that starts with a dot has a second one, and a
// line with a single dot ends it. Both strings must stand above kPop3Cases, since globals of one
// file are initialised in the order they are written.
const std::string kStuffed = "Subject: one\r\n\r\n..dot first\r\nbody\r\n.\r\n";

struct Pop3Case {
    const char* name;
    std::vector<std::string> command;
    // One pair for each command between log-in and QUIT. The client's line has no CR LF, which the
    // test adds; the answer is sent as written and needs its own.
    std::vector<std::pair<std::string, std::string>> exchange; // client line, server answer
    const char* out;                                           // standard output
    int code;
};

// list has two forms: without a number the answer runs to a line with a dot, with one it is a
// single line. Top asks for TOP 1 0, header and no body lines, and prints it without the blank
// line that ends it. The 34 octets are the message before stuffing: 14 for the subject line, 2 for
// the blank one, 12 for the dotted one and 6 for the last. The last two rows show that a refusal
// leaves standard output empty.
const Pop3Case kPop3Cases[] = {
    {"Stat", {"stat"}, {{"STAT", "+OK 2 320\r\n"}}, "2 320\n", 0},
    {"List",
     {"list"},
     {{"LIST", "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n"}},
     "1 120\n2 200\n",
     0},
    {"ListEmpty", {"list"}, {{"LIST", "+OK\r\n.\r\n"}}, "", 0},
    {"ListOne", {"list", "2"}, {{"LIST 2", "+OK 2 200\r\n"}}, "2 200\n", 0},
    {"GetToStandardOutput",
     {"get", "1"},
     {{"RETR 1", "+OK 34 octets\r\n" + kStuffed}},
     "Subject: one\r\n\r\n.dot first\r\nbody\r\n",
     0},
    {"Top", {"top", "1"}, {{"TOP 1 0", "+OK\r\nSubject: one\r\n\r\n.\r\n"}}, "Subject: one\r\n", 0},
    {"Delete", {"delete", "3"}, {{"DELE 3", "+OK marked\r\n"}}, "", 0},
    {"Last", {"last"}, {{"LAST", "+OK 4\r\n"}}, "4\n", 0},
    {"NoSuchMessage", {"get", "9"}, {{"RETR 9", "-ERR no such message\r\n"}}, "", 1},
    {"ListRefused", {"list"}, {{"LIST", "-ERR not now\r\n"}}, "", 1},
};

class Pop3 : public ::testing::TestWithParam<Pop3Case> {};

} // namespace

TEST_P(Pop3, OneCommandInOneSession) {
    const Pop3Case& c = GetParam();
    FakeServer server;
    // The greeting, then the answers to USER and PASS.
    server.Send("+OK ready\r\n").Reply("+OK\r\n").Reply("+OK\r\n");
    std::string expected = "USER joe\r\nPASS secret\r\n";
    // Script and expectation grow together from the same pairs, so they cannot drift apart.
    // NoSuchMessage, for example, gives USER, PASS, RETR 9 and then QUIT.
    for (const auto& [line, answer] : c.exchange) {
        server.Reply(answer);
        expected += line + "\r\n";
    }
    // QUIT is expected in the failing cases too: a refused command must not make the program drop
    // the connection without taking leave.
    server.Reply("+OK bye\r\n");
    expected += "QUIT\r\n";
    std::vector<std::string> args = {"pop3", "--server", Port(server), "--user", "joe"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=secret"};
    const ProgramRun run = Vellum(args, options);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.code == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        // The reason printed is the server's own line, in contrast to the success cases, where
        // standard error must be empty.
        EXPECT_NE(run.err.find("-ERR"), std::string::npos) << run.err;
    }
    ASSERT_TRUE(server.WaitClosed());
    // Equality leaves no room for helper commands, such as a STAT sent before the RETR.
    EXPECT_EQ(server.Received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Program, Pop3, ::testing::ValuesIn(kPop3Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pop3Program, GetIntoAFileReplacesItAndTheMessageIsAsItCame) {
    TempDir dir;
    const auto target = dir / "m.eml";
    // Longer than the 34 bytes of the message, so writing over the file without cutting it first
    // would leave a tail of the old text.
    WriteFile(target, "old contents that are longer than the message itself, much longer");
    FakeServer server;
    // After the greeting come the answers to USER, PASS, RETR and QUIT.
    server.Send("+OK\r\n")
        .Reply("+OK\r\n")
        .Reply("+OK\r\n")
        .Reply("+OK\r\n" + kStuffed)
        .Reply("+OK\r\n");
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=secret"};
    const ProgramRun run = Vellum(
        {"pop3", "--server", Port(server), "--user", "joe", "get", "1", "-o", target.string()},
        options);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The file has the single dot and the CR LF ends of the message; the line with the dot that
    // ended the answer is not part of it.
    EXPECT_EQ(ReadFile(target), kMessage);
}

TEST(Pop3Program, RefusedLogInNamesTheServersAnswer) {
    FakeServer server;
    // USER is accepted and PASS refused, since POP3 gives its verdict on the log-in after the
    // password.
    server.Send("+OK\r\n").Reply("+OK\r\n").Reply("-ERR [AUTH] Authentication failed.\r\n");
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=wrong"};
    const ProgramRun run =
        Vellum({"pop3", "--server", Port(server), "--user", "joe", "stat"}, options);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Authentication failed"), std::string::npos) << run.err;
    // The tried password is the word "wrong", which the server's answer does not contain, so
    // finding it could only come from the program's own text.
    EXPECT_EQ(run.err.find("wrong"), std::string::npos) << run.err;
}

namespace {

// The secure log-ins: the plain text on the wire (after any handshake), and the trace.
struct SecureCase {
    const char* name;
    std::function<void(FakeServer&)> script;
    std::vector<std::string> args; // the server's address follows "--server"
    // A prefix is enough: the SMTP case stops at MAIL FROM because the message after it is not of
    // interest, while the APOP case runs up to QUIT.
    std::string sent;              // the start of what the client sent
    // The log-in command with its secret part masked. This also covers what a search for the plain
    // password would miss, namely its base64 form and the APOP digest.
    const char* traced;            // in the trace
};

// The expected APOP digest depends on this word, so changing it means computing the digest anew.
const std::string kSecret = "tanstaaf";
const std::string kCapabilities = "250-fake\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// Certificates() is called while this table is built, before main, to get the CA file's path; a
// failure there shows up later, at the ASSERT that opens the test. In the AUTH PLAIN text the
// length 7 is spelled out because the string begins with a NUL and would otherwise be taken as
// empty: NUL, the five letters of mrose, NUL.
const SecureCase kSecureCases[] = {
    {"SendStartTlsAuthPlain",
     [](FakeServer& s) {
         // AUTH is missing from the first EHLO answer and present in the one after the handshake.
         // The client must therefore ask again once TLS is up, and use the new list to choose its
         // log-in.
         s.Send("220 fake\r\n")
             .Reply("250-fake\r\n250 STARTTLS\r\n")
             .Reply("220 go ahead\r\n")
             .StartTls(Certificates().Side("server"))
             .Reply(kCapabilities)
             .Reply("235 ok\r\n")
             .Reply("250 ok\r\n")
             .Reply("250 ok\r\n")
             .Reply("354 go ahead\r\n")
             .ReadUntil("\r\n.\r\n")
             .Send("250 queued\r\n")
             .Reply("221 bye\r\n");
     },
     {"send", "--security", "starttls", "--user", "mrose", "--from", "a@x.org", "--to", "b@y.org",
      "--subject", "s", "--ca-file", Certificates().ca},
     "EHLO x.org\r\nSTARTTLS\r\nEHLO x.org\r\nAUTH PLAIN " +
         Base64(std::string("\0mrose\0", 7) + kSecret) + "\r\nMAIL FROM:",
     "AUTH PLAIN xxxx"},
    {"Pop3Apop",
     [](FakeServer& s) {
         // APOP hashes the greeting's timestamp, angle brackets included, followed by the
         // password, with MD5. A changed greeting changes the digest expected below. One command
         // replaces USER and PASS, so three answers follow: APOP, STAT and QUIT.
         s.Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n")
             .Reply("+OK\r\n")
             .Reply("+OK 1 10\r\n")
             .Reply("+OK bye\r\n");
     },
     {"pop3", "--security", "plain", "--auth", "apop", "--user", "mrose", "stat"},
     "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\nSTAT\r\nQUIT\r\n",
     "APOP mrose xxxx"},
};

class Secure : public ::testing::TestWithParam<SecureCase> {};

} // namespace

TEST_P(Secure, TheWireBytesAndNoSecretInTheTrace) {
    // Without certificates the TLS case could only fail in a confusing way, so the cause is
    // reported here first.
    ASSERT_FALSE(Certificates().dir.empty()) << Certificates().error;
    const SecureCase& c = GetParam();
    TempDir dir;
    FakeServer server;
    c.script(server);
    std::vector<std::string> args = c.args;
    // Inserted behind the first word, since the command must stay first. The port exists only now,
    // which is why the table cannot hold the address.
    args.insert(args.begin() + 1, {"--server", Port(server), "--trace", (dir / "t.log").string()});
    ProgramOptions options;
    options.env = {"VELLUM_PASSWORD=" + kSecret};
    const ProgramRun run = Vellum(args, options);
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(server.WaitClosed());
    // If the client sent less than the prefix, substr gives a shorter string and the comparison
    // fails, so no separate length check is needed.
    EXPECT_EQ(server.Received().substr(0, c.sent.size()), c.sent);
    const std::string trace = ReadFile(dir / "t.log");
    EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    // The secret is looked for in all three places a user might copy into a report: trace, output
    // and error.
    for (const std::string& text : {trace, run.out, run.err})
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Program, Secure, ::testing::ValuesIn(kSecureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the password -------------------------------------------------------------------------------

namespace {

struct SecretCase {
    const char* name;
    std::vector<std::string> extra; // arguments
    std::vector<std::string> env;   // environment
    // Written as it stands, so line ends and further lines are part of the case.
    std::string file;               // contents of --password-file, when not empty
};

// The last row sets both sources: the file must win over the environment, and of the file only the
// first line counts, without its CR. "s3cr3t-word" must come out and neither "rest" nor
// "other-one".
const SecretCase kSecretCases[] = {
    {"FromTheEnvironment", {}, {"VELLUM_PASSWORD=s3cr3t-word"}, ""},
    {"FromAFile", {}, {}, "s3cr3t-word\n"},
    {"FileBeforeEnvironment", {}, {"VELLUM_PASSWORD=other-one"}, "s3cr3t-word\r\nrest\n"},
};

class Password : public ::testing::TestWithParam<SecretCase> {};

} // namespace

// Two waits interlock: the script withholds the answer to PASS until looked is set, and
// whileRunning sets it after reading the process's files. The process is thus sure to be alive,
// with its password already used, when it is inspected.
TEST_P(Password, ReachesTheServerButNotTheArgumentsTheEnvironmentOrTheTrace) {
    const SecretCase& c = GetParam();
    TempDir dir;
    // The server holds its answer to PASS while the process is looked at.
    std::atomic<bool> looked{false};
    FakeServer server;
    // PASS is read without an answer, then the script waits. The limit of 500 rounds of 10 ms,
    // about 5 seconds, keeps a run whose inspection does not finish from hanging the test.
    server.Send("+OK\r\n").Reply("+OK\r\n").ReadLine().Do([&] {
        for (int i = 0; i < 500 && !looked; ++i)
            std::this_thread::sleep_for(10ms);
    });
    // The held answer to PASS, then those to STAT and QUIT.
    server.Send("+OK\r\n").Reply("+OK 0 0\r\n").Reply("+OK\r\n");
    std::vector<std::string> args = {
        "pop3", "--server", Port(server), "--user", "joe", "--trace", (dir / "trace.log").string(),
        "stat"};
    if (!c.file.empty()) {
        WriteFile(dir / "pw", c.file);
        // Goes in one place before the end, so that stat stays the last word.
        args.insert(args.end() - 1, {"--password-file", (dir / "pw").string()});
    }
    std::string cmdline, environment;
    ProgramOptions options;
    options.env = c.env;
    options.whileRunning = [&](pid_t pid) {
        // PASS on the wire proves that the program has fetched the password from its source; a
        // look before that would say nothing about what it leaves behind.
        for (int i = 0; i < 500 && server.Received().find("PASS") == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
        cmdline = ProcFile(pid, "cmdline");
        environment = ProcFile(pid, "environ");
        // Set last, because it lets the server answer and the program may end soon after.
        looked = true;
    };
    const ProgramRun run = Vellum(args, options);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "0 0\n");
    // Proves that the right password was used. Without it, the searches below could succeed just
    // because the word was not in play.
    EXPECT_NE(server.Received().find("PASS s3cr3t-word\r\n"), std::string::npos);
    // An empty result would pass the search for the secret, so the text must be there and contain
    // stat, which shows that it is this process's command line.
    ASSERT_FALSE(cmdline.empty());
    EXPECT_NE(cmdline.find("stat"), std::string::npos);
    EXPECT_EQ(cmdline.find("s3cr3t"), std::string::npos);
    // This bites in FromTheEnvironment, where the process starts with the word in its environment.
    // Linux shows the memory of the starting environment here, so removing the variable with
    // unsetenv would not be enough; the bytes have to be overwritten.
    EXPECT_EQ(environment.find("s3cr3t"), std::string::npos);
    const std::string trace = ReadFile(dir / "trace.log");
    EXPECT_NE(trace.find("PASS xxxx"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Program, Password, ::testing::ValuesIn(kSecretCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- parts, extract, show -----------------------------------------------------------------------

namespace {

// A mail whose parts carry hostile names, each with the name it must be saved under.
struct NamedPart {
    // Put between quotes in the mail without change, so a backslash has to be given in its escaped
    // form.
    std::string header; // the name as the mail gives it, in a Content-Type name parameter
    std::string saved;  // the file it becomes in DIR
    std::string bytes;
};

// The order matters. The text is part 1, so the third entry is part 4 and gets part-4 when its
// name of dots leaves nothing. The last entry becomes x-2 because the first has already taken x.
// The others show the rules: what stands before the last slash or backslash goes, and so does a
// leading dot.
std::vector<NamedPart> HostileParts() {
    return {
        {"../../x", "x", RandomBytes(300, 2)},
        {"/etc/passwd", "passwd", RandomBytes(5000, 3)},
        {"..", "part-4", "dots only\n"},
        {".bashrc", "bashrc", "echo hidden\n"},
        {"a\\\\b\\\\..\\\\win.ini", "win.ini", "[windows]\r\n"},
        {"x", "x-2", "a second x\n"},
    };
}

std::string MailWith(const std::vector<NamedPart>& parts) {
    // The text part has no name and counts 22 bytes: 8, a CR LF of 2, and 12. The CR LF after it
    // belongs to the delimiter.
    std::string mail = "From: Sender <s@example.org>\r\nTo: r@example.org\r\n"
                       "Subject: parts\r\nDate: Mon, 1 Jan 2024 12:00:00 +0000\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                       "--B\r\nContent-Type: text/plain\r\n\r\nThe text\r\nof the mail.\r\n";
    // The next delimiter is joined on directly, so this relies on Base64Lines ending its last line
    // with CR LF.
    for (const NamedPart& part : parts)
        mail += "--B\r\nContent-Type: application/octet-stream; name=\"" + part.header +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(part.bytes);
    return mail + "--B--\r\n";
}

class MailFileProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        m_parts = HostileParts();
        WriteFile(m_mail, MailWith(m_parts));
    }
    TempDir m_dir;
    // Uses m_dir in its initialiser and must stay below it, since members are initialised in the
    // order they are declared.
    fs::path m_mail = m_dir / "mail.eml";
    std::vector<NamedPart> m_parts;
};

} // namespace

TEST_F(MailFileProgram, PartsListsNumberTypeNameAndDecodedSize) {
    const ProgramRun run = Vellum({"parts", m_mail.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // The text ends before the CR LF of the delimiter line.
    std::string expected = "1\ttext/plain\t-\t22\n";
    // Part numbers start at 1 and the text holds the first, so entry i is part i + 2.
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        // parts shows the names as the mail gives them, path and all; cleaning them is a matter
        // for extract. Each escaped pair of backslashes becomes one, so the Windows name is listed
        // as a\b\..\win.ini.
        std::string shown = m_parts[i].header;
        // The quoted pairs of the header are taken out by the reader.
        for (std::size_t at; (at = shown.find("\\\\")) != std::string::npos;)
            shown.replace(at, 2, "\\");
        expected += std::to_string(i + 2) + "\tapplication/octet-stream\t" + shown + "\t" +
                    std::to_string(m_parts[i].bytes.size()) + "\n";
    }
    EXPECT_EQ(run.out, expected);
}

TEST_F(MailFileProgram, ExtractKeepsEveryNameInsideTheFolder) {
    // Neither folder exists yet, so extract has to create both. The depth also matters to
    // "../../x": followed literally from here, it would land in m_dir, where the test looks for
    // it.
    const fs::path out = m_dir / "deep" / "out";
    const ProgramRun run = Vellum({"extract", m_mail.string(), "-d", out.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    std::string listed;
    // Output order is mail order, one full path a line, with the cleaned names.
    for (const NamedPart& part : m_parts) {
        EXPECT_EQ(ReadFile(out / part.saved), part.bytes) << part.header;
        listed += (out / part.saved).string() + "\n";
    }
    EXPECT_EQ(run.out, listed);
    // Counting files in the whole temporary folder catches a stray one under whatever name: six
    // parts and the mail make 7.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path())) {
        if (entry.is_regular_file()) ++files;
        EXPECT_NE(entry.path().filename(), "passwd2");
    }
    EXPECT_EQ(files, m_parts.size() + 1) << "the mail and its saved parts, nothing elsewhere";
    EXPECT_FALSE(fs::exists(m_dir / "x"));
    // The folder above is shared with other programs and may hold an unrelated x, so a file there
    // counts as a failure only if it has this part's bytes.
    EXPECT_FALSE(fs::exists(m_dir.Path().parent_path() / "x") &&
                 ReadFile(m_dir.Path().parent_path() / "x") == m_parts[0].bytes);
}

TEST_F(MailFileProgram, ExtractChosenPartsAndTheTextPartWithoutAName) {
    // The numbers are those that parts prints. Part 1 is the text, saved as part-1 for want of a
    // name, and part 3 is the second entry of m_parts.
    const ProgramRun run =
        Vellum({"extract", m_mail.string(), "1", "3", "-d", (m_dir / "o").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // No line end at the close, in keeping with the 22 bytes that parts reports.
    EXPECT_EQ(ReadFile(m_dir / "o" / "part-1"), "The text\r\nof the mail.");
    EXPECT_EQ(ReadFile(m_dir / "o" / "passwd"), m_parts[1].bytes);
    EXPECT_EQ(run.out,
              (m_dir / "o" / "part-1").string() + "\n" + (m_dir / "o" / "passwd").string() + "\n");
}

TEST_F(MailFileProgram, AnExistingFileStaysUnlessForced) {
    const fs::path out = m_dir / "o";
    fs::create_directory(out);
    // Takes the name that part 3 will want. Within one run a repeated name gets a number, as x-2
    // does, but a file that was there before is refused.
    WriteFile(out / "passwd", "mine");
    const ProgramRun kept = Vellum({"extract", m_mail.string(), "3", "-d", out.string()});
    EXPECT_EQ(kept.code, 1);
    EXPECT_NE(kept.err.find("exists"), std::string::npos) << kept.err;
    // The refusal must come before the file is opened for writing, or its contents would be gone
    // despite the error.
    EXPECT_EQ(ReadFile(out / "passwd"), "mine");
    const ProgramRun forced =
        Vellum({"extract", m_mail.string(), "3", "-d", out.string(), "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(ReadFile(out / "passwd"), m_parts[1].bytes);
}

TEST_F(MailFileProgram, ShowPrintsTheHeaderFieldsAndTheText) {
    const ProgramRun run = Vellum({"show", m_mail.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // The order is the program's own: the mail has Subject before Date. The MIME fields and the
    // attachments are left out, CR LF becomes LF, and the text gets a final LF that it lacks in
    // the mail.
    EXPECT_EQ(run.out, "From: Sender <s@example.org>\nTo: r@example.org\n"
                       "Date: Mon, 1 Jan 2024 12:00:00 +0000\nSubject: parts\n\n"
                       "The text\nof the mail.\n");
}

TEST_F(MailFileProgram, ControlCharactersFromTheMailDoNotReachTheOutput) {
    // Replaces the mail that SetUp wrote. The name holds an escape sequence that would colour a
    // terminal, and a bell.
    WriteFile(m_mail, MailWith({{"red\x1b[31mname\x07", "red?[31mname?", "x"}}));
    const ProgramRun parts = Vellum({"parts", m_mail.string()});
    ASSERT_EQ(parts.code, 0) << parts.err;
    EXPECT_EQ(parts.out.find('\x1b'), std::string::npos);
    // The listing puts a question mark for each control character, so a reader can see that
    // something was there. The file name below drops them instead and becomes red[31mname.
    EXPECT_NE(parts.out.find("red?[31mname?"), std::string::npos) << parts.out;
    const ProgramRun extract = Vellum({"extract", m_mail.string(), "-d", (m_dir / "o").string()});
    ASSERT_EQ(extract.code, 0) << extract.err;
    EXPECT_TRUE(fs::exists(m_dir / "o" / "red[31mname"));
}

// The two statuses differ by cause: a file that cannot be read is a failure, 1, while asking for a
// part the mail does not have is a wrong call, 2.
TEST(MailFileFailures, MissingFileAndMissingPart) {
    TempDir dir;
    const ProgramRun missing = Vellum({"parts", (dir / "none.eml").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.rfind("vellum parts: cannot read", 0), 0u) << missing.err;
    // A mail without MIME fields counts as having one part, so 2 is the first number out of range.
    WriteFile(dir / "m.eml", "Subject: x\r\n\r\nbody\r\n");
    const ProgramRun part = Vellum({"extract", (dir / "m.eml").string(), "2"});
    EXPECT_EQ(part.code, 2);
    EXPECT_NE(part.err.find("has 1 part"), std::string::npos) << part.err;
}

TEST(MailFileTree, EveryLeafOfANestedMailDepthFirst) {
    // The path is joined by the compiler from two adjacent literals, so VELLUM_SOURCE_DIR must be
    // defined as a quoted string.
    const ProgramRun tree =
        Vellum({"parts", "--tree", VELLUM_SOURCE_DIR "/tests/fixtures/mail/nested.eml"});
    ASSERT_EQ(tree.code, 0) << tree.err;
    // With --tree the numbers run on from 1 to 6 through all levels, without any mark of depth. A
    // dash stands where a part has no name.
    EXPECT_EQ(tree.out, "1\ttext/plain\t-\t12\n"
                        "2\ttext/html\t-\t20\n"
                        "3\timage/png\tdot.png\t8\n"
                        "4\tmessage/rfc822\t-\t175\n"
                        "5\tmultipart/mixed\t-\t26\n"
                        "6\tapplication/pdf\tr.pdf\t8\n");
}
