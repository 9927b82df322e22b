// SPDX-License-Identifier: MIT
// The POP3 mailbox commands against the scripted fake server: listing, retrieval into the stored
// message and into named files (dot-unstuffing, early ends, NUL bytes, the replace question),
// header pieces, message numbers.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include "pop3/pop3_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <vector>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

// Checks the POP3 calls by return value, last message, stored or saved bytes and, in many tests,
// the exact commands the server received. The server's answers are queued in order before the
// login, so a test that sends another command needs another scripted answer in the right place.
// Most tests use the exported functions on an integer handle; those that need the stored message's
// own file log in through a class derived from the session. The string helpers gather a whole
// listing, header or set of query answers, so that one comparison covers them. A follow-up NOOP is
// the usual proof that nothing of the previous answer was left unread.
std::string Results(int32_t handle) {
    // One byte more than the listing, for the closing NUL; an empty listing still gives a buffer
    // of one byte rather than none.
    std::vector<char> buffer(static_cast<std::size_t>(POP3_RESULTSSIZE(handle)) + 1);
    POP3_GETRESULTS(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
    return std::string(buffer.data());
}

// The whole header of the stored message, read in pieces of size - 1 as a caller would.
std::string HeaderInPieces(int32_t handle, int32_t size) {
    std::string header;
    // Zero-filled, so a call that writes nothing appends an empty string below instead of stray
    // bytes.
    std::vector<char> buffer(static_cast<std::size_t>(size));
    // A call delivers at most size - 1 characters and a NUL, so the offset advances by that much.
    // With size 10 the 36-byte header is read at offsets 0, 9, 18 and 27. The size must be at
    // least 2: with 1 the offset would stay at 0 and the loop would not end.
    for (int32_t offset = 0;; offset += size - 1) {
        int32_t left = POP3_GETMAILHEADER(handle, buffer.data(), size, offset);
        header += buffer.data();
        // Zero means this piece was the last. A negative result, as when no message is stored,
        // ends the loop too.
        if (left <= 0) break;
    }
    return header;
}

// The stored message's bytes, straight from its file.
struct StoredProbe : vellum::CPop3 {
    // Gives -1 when no message is stored, because fileno must not be handed a null stream.
    int Descriptor() const { return MailFile() ? fileno(MailFile()) : -1; }
    std::string StoredBytes() {
        std::string bytes;
        std::FILE* file = MailFile();
        if (file == nullptr) return bytes;
        // The stream belongs to the session, so its position is noted here and put back after
        // reading. The repositioning on both sides is also what C demands when one stream changes
        // between writing and reading.
        long place = std::ftell(file);
        std::rewind(file);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, n);
        std::fseek(file, place, SEEK_SET);
        return bytes;
    }
};

// Records the questions asked through the ask hook and gives a fixed answer.
struct AskRecorder {
    // 1 stands for Yes and 0 for No, as the replace cases further down use it.
    int answer = 0;
    std::vector<std::string> asked;
    // Static, so that it fits a plain function pointer; the context pointer registered along with
    // it leads back to the recorder.
    static int32_t Hook(const char* caption, const char* text, void* context) {
        auto* self = static_cast<AskRecorder*>(context);
        // Caption and text are joined by a bar, so a test compares one string, such as "File
        // Exists|Replace NAME".
        self->asked.push_back(std::string(caption) + "|" + text);
        return self->answer;
    }
    // Registers the object's own address, so a recorder must stay where it was built while the
    // hook is set; a copy would not receive the questions.
    explicit AskRecorder(int answerGiven) : answer(answerGiven) {
        SMTP_SETASKHOOK(&AskRecorder::Hook, this);
    }
    // Clears the hook before the object goes away. Otherwise a later question would call into a
    // dead recorder, and the test that relies on having no hook would depend on test order.
    ~AskRecorder() { SMTP_SETASKHOOK(nullptr, nullptr); }
};

// The message as it travels, terminating line included, so a script adds no further "." after it.
// It is 76 bytes long; the stored form loses one dot on each of two lines and the three bytes of
// the last line, which leaves 71.
const std::string kMessage = "From: a@example.com\r\n"
                             "Subject: dots\r\n"
                             "\r\n"
                             "..\r\n"
                             "...leading dots\r\n"
                             "middle . dot\r\n"
                             ".\r\n";
// What must remain after unstuffing: ".." becomes ".", "...leading dots" becomes "..leading dots",
// and the dot inside "middle . dot" stays because it does not start the line.
const std::string kStored = "From: a@example.com\r\n"
                            "Subject: dots\r\n"
                            "\r\n"
                            ".\r\n"
                            "..leading dots\r\n"
                            "middle . dot\r\n";

} // namespace

TEST(Pop3Listing, ThreeMessages) {
    FakeServer server;
    LogInScript(server)
        .Reply("+OK 3 messages (620 octets)\r\n1 120\r\n2 200\r\n3 300\r\n.\r\n")
        .Reply("+OK\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_LISTMAILS(h), 3);
    EXPECT_EQ(LastMsg(), "I2105 +OK 3 messages (620 octets)\r\n");
    const std::string listing = "1 120\r\n2 200\r\n3 300\r\n";
    ASSERT_EQ(POP3_RESULTSSIZE(h), static_cast<int32_t>(listing.size()));
    char buffer[64];
    // The size counts the closing NUL: the listing has 21 bytes, so 22 is the smallest buffer that
    // takes it whole and leaves 0 characters over.
    EXPECT_EQ(POP3_GETRESULTS(h, buffer, static_cast<int32_t>(listing.size()) + 1), 0);
    EXPECT_EQ(buffer, listing);
    // With 21 bytes only 20 characters and the NUL fit. The result 1 is the number of characters
    // left out, and the text is cut at the end rather than refused.
    EXPECT_EQ(POP3_GETRESULTS(h, buffer, static_cast<int32_t>(listing.size())), 1);
    EXPECT_EQ(buffer, listing.substr(0, listing.size() - 1));
    // Any later command empties the listing.
    EXPECT_EQ(POP3_NOOP(h), 0);
    EXPECT_EQ(POP3_RESULTSSIZE(h), 0);
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "LIST\r\nNOOP\r\n");
    QuickPop3Quit(h);
}

TEST(Pop3Listing, EmptyMailboxIsNotWaitedFor) {
    FakeServer server;
    LogInScript(server).Reply("+OK 0 messages\r\n.\r\n").Reply("+OK noop\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    // The time-out is set far above the ten-second bound below, so a listing that ended only by
    // timing out would fail the test.
    POP3_SETTIMEOUT(h, 30);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(POP3_LISTMAILS(h), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(POP3_RESULTSSIZE(h), 0);
    // The terminating line does not reach the next reply.
    EXPECT_EQ(POP3_NOOP(h), 0);
    EXPECT_EQ(Pop3Reply(h), "+OK noop\r\n");
    QuickPop3Quit(h);
}

// The terminating line of an empty listing is waited for, however late it comes, and not taken
// for the next reply.
TEST(Pop3Listing, EmptyMailboxWaitsForItsTerminatingLine) {
    // The status text differs on purpose: a count with a word, a bare count, no count. The end of
    // the listing must not be judged from any of them.
    for (const char* status : {"+OK 0 messages\r\n", "+OK 0\r\n", "+OK\r\n"}) {
        FakeServer server;
        // The pause puts the status line and the terminating line into separate arrivals. A
        // listing that returned after the status line would leave "." to be read as the answer to
        // NOOP.
        LogInScript(server).ReadLine().Send(status).Pause(300ms).Send(".\r\n");
        server.Reply("+OK noop\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << status;
        EXPECT_EQ(POP3_LISTMAILS(h), 0) << status;
        EXPECT_EQ(LastMsg(), std::string("I2105 ") + status) << status;
        EXPECT_EQ(POP3_RESULTSSIZE(h), 0) << status;
        EXPECT_EQ(POP3_NOOP(h), 0) << status;
        EXPECT_EQ(Pop3Reply(h), "+OK noop\r\n") << status;
        EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "LIST\r\nNOOP\r\n") << status;
        QuickPop3Quit(h);
    }
}

// The count comes from the lines that arrive, since "+OK" without a number still gives 2 for two
// lines. The split case breaks inside numbers and inside the terminating line: "1 1" and "0" must
// join to "1 10", and "." and "\r\n" to the end mark. A lone LF does not end a line, so "1 a\nb"
// counts once.
TEST(Pop3Listing, UnstuffedSplitAndCutShort) {
    struct Case {
        const char* name;
        // Sent one by one with a short pause between them, so that the reader is likely to meet
        // them as separate arrivals.
        std::vector<std::string> segments;
        bool closeAfter;
        int32_t count;
        std::string results;
    } cases[] = {
        {"dot-stuffed", {"+OK\r\n..x\r\n.\r\n"}, false, 1, ".x\r\n"},
        {"in pieces", {"+OK\r\n1 1", "0\r\n2 2", "0\r\n.", "\r\n"}, false, 2, "1 10\r\n2 20\r\n"},
        // Cut off by the server: the listing fails, the lines read so far stay readable.
        {"cut off", {"+OK 2\r\n1 100\r\n2 2"}, true, -1, "1 100\r\n"},
        {"lone LF stays inside a line", {"+OK\r\n1 a\nb\r\n.\r\n"}, false, 1, "1 a\nb\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        LogInScript(server).ReadLine();
        for (const auto& segment : c.segments)
            server.Send(segment).Pause(20ms);
        if (c.closeAfter) server.Close();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(POP3_LISTMAILS(h), c.count) << c.name;
        EXPECT_EQ(Results(h), c.results) << c.name;
        // The size must agree with the text even after a failed listing, where the half line "2 2"
        // is dropped and only the complete line counts.
        EXPECT_EQ(POP3_RESULTSSIZE(h), static_cast<int32_t>(c.results.size())) << c.name;
        QuickPop3Quit(h);
    }
}

TEST(Pop3Listing, LongListingIsKeptWhole) {
    std::string listing;
    for (int i = 1; i <= 6000; ++i)
        listing += std::to_string(i) + " 123456\r\n";
    // Makes sure the data exceeds the largest signed 16-bit value, so a size or offset kept in 16
    // bits would show. The 6000 lines come to 76893 bytes.
    ASSERT_GT(listing.size(), 32767u);
    FakeServer server;
    LogInScript(server).Reply("+OK 6000 messages\r\n" + listing + ".\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_LISTMAILS(h), 6000);
    EXPECT_EQ(POP3_RESULTSSIZE(h), static_cast<int32_t>(listing.size()));
    EXPECT_EQ(Results(h), listing);
    QuickPop3Quit(h);
}

// A refusal gives -1 rather than 0, which keeps it apart from an empty mailbox, and the server's
// own line follows the E2100 code.
TEST(Pop3Listing, RefusedListing) {
    FakeServer server;
    LogInScript(server).Reply("-ERR no listing\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_LISTMAILS(h), -1);
    EXPECT_EQ(LastMsg(), "E2100 -ERR no listing\r\n");
    EXPECT_EQ(POP3_RESULTSSIZE(h), 0);
    QuickPop3Quit(h);
}

// Numbers above the 16-bit range must reach the server unchanged: 32768, 40000 and 70000 appear as
// given. The seven replies answer the commands in the order they are called, so adding a call
// means adding a reply at the same place.
TEST(Pop3Commands, MessageNumbersAsSent) {
    FakeServer server;
    LogInScript(server)
        .Reply("+OK 40000 1200\r\n")
        .Reply("+OK deleted\r\n")
        .Reply("-ERR no such message\r\n")
        .Reply("-ERR no such message\r\n")
        .Reply("-ERR no such message\r\n")
        .Reply("+OK 4\r\n")
        .Reply("+OK reset\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    // The size is the second number of the reply, after the message number.
    EXPECT_EQ(POP3_GETMAILSIZE(h, 40000), 1200);
    EXPECT_EQ(POP3_DELETEMAIL(h, 70000), 0);
    // A negative number is not refused locally but sent as 0, as the "DELE 0" in the received text
    // shows; the failure is the server's answer.
    EXPECT_EQ(POP3_DELETEMAIL(h, -5), -1);
    EXPECT_EQ(LastMsg(), "E2100 -ERR no such message\r\n");
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 32768), -1);
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 0), -1);
    EXPECT_EQ(POP3_LASTMAILREAD(h), 4);
    EXPECT_EQ(POP3_RESETMAIL(h), 0);
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) +
                                     "LIST 40000\r\nDELE 70000\r\nDELE 0\r\nRETR 32768\r\n"
                                     "RETR 0\r\nLAST\r\nRSET\r\n");
    QuickPop3Quit(h);
}

TEST(Pop3Retrieve, DotUnstuffedIntoTheStoredMessage) {
    FakeServer server;
    LogInScript(server).Reply("+OK message follows\r\n" + kMessage);
    // Uses the class instead of a handle because the stored file's descriptor and bytes are not
    // reachable through the exports. Its Login gives 0 for success, where the handle helper gives
    // a positive number.
    StoredProbe session;
    ASSERT_EQ(session.Login("127.0.0.1", server.Port(), "joe", "secret"), 0);
    EXPECT_EQ(session.RetrMail(1), static_cast<int64_t>(kStored.size()));
    EXPECT_EQ(session.StoredBytes(), kStored);
    EXPECT_EQ(session.StoredSize(), static_cast<int64_t>(kStored.size()));
    // 21 bytes of From line and 15 of Subject line; the blank line that ends the header is not
    // counted.
    EXPECT_EQ(session.MailHeader().m_headerLength, 36); // the scan ran
    // The temporary file has no name left and is the user's alone.
    struct stat info {};
    // Asked through the open descriptor, since a file without a name cannot be found by path.
    ASSERT_EQ(::fstat(session.Descriptor(), &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "RETR 1\r\n");
}

TEST(Pop3Retrieve, ExportsAndHeaderPieces) {
    const std::string header = "From: a@example.com\r\nSubject: dots\r\n";
    FakeServer server;
    LogInScript(server)
        .Reply("+OK\r\n" + kMessage)
        .Reply("-ERR no such message\r\n")
        .Reply("+OK top\r\n" + header + "\r\n.\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    char buffer[64] = "x";
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, sizeof buffer, 0), -1); // nothing stored yet
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), static_cast<int32_t>(kStored.size()));
    EXPECT_EQ(LastMsg(), "I2105 +OK\r\n");

    const int32_t length = static_cast<int32_t>(header.size());
    // A size of 1 has room for the NUL alone, so the result is the full header length of 36: a
    // caller can ask for the length this way before allocating.
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, 1, 0), length);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(buffer, header);
    // Nine characters from offset 9 reach up to offset 18, and 36 - 18 = 18 are left.
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, 10, 9), length - 18);
    EXPECT_EQ(buffer, header.substr(9, 9));
    // An offset exactly at the end is valid and gives an empty last piece, not an error.
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, sizeof buffer, length), 0);
    EXPECT_STREQ(buffer, "");
    // Past the end the result is length minus offset, here 36 - 41 = -5, so a negative result does
    // not always mean that no message is stored.
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, sizeof buffer, length + 5), -5);
    EXPECT_STREQ(buffer, "");
    // Size 2 moves one character at a time, and 64 takes the header in one call; 7 and 10 end
    // their pieces inside lines.
    for (int32_t size : {2, 7, 10, 64})
        EXPECT_EQ(HeaderInPieces(h, size), header) << size;

    // A refused retrieval forgets the stored message all the same.
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 0), -1);
    EXPECT_EQ(POP3_GETMAILHEADER(h, buffer, sizeof buffer, 0), -1);

    // TOP n 0, with 0 meaning the first message: the header and its blank line are stored.
    EXPECT_EQ(POP3_QUICKSCANMAIL(h, 0), length + 2);
    EXPECT_EQ(HeaderInPieces(h, 16), header);
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "RETR 1\r\nRETR 0\r\nTOP 1 0\r\n");
    QuickPop3Quit(h);
}

TEST(Pop3Retrieve, EarlyEndsFail) {
    // Cut off by the server's end of the connection: E2301, and the session is given up. After
    // a time-out the status line is all there is to show.
    const std::string severed = "E2301 Connection Severed by server";
    // An empty message counts as a failure even though it is properly terminated, and like the
    // time-out it leaves the status line as the last message.
    struct Case {
        const char* name;
        std::string answer;
        bool close;
        std::string lastMsg;
    } cases[] = {
        {"closed before the end", "+OK\r\nSubject: x\r\n\r\nbody\r\n", true, severed},
        {"closed inside a line", "+OK\r\nSubject: x\r\n\r\nbo", true, severed},
        {"silent before the end", "+OK\r\nSubject: x\r\n\r\nbody\r\n", false, "I2105 +OK\r\n"},
        {"nothing after +OK", "+OK\r\n", true, severed},
        {"empty message", "+OK\r\n.\r\n", false, "I2105 +OK\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        LogInScript(server).Reply(c.answer);
        if (c.close) server.Close();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        // Keeps the silent case short, as nothing else would end the wait for the missing
        // terminating line.
        POP3_SETTIMEOUT(h, 1);
        EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), -1) << c.name;
        EXPECT_EQ(LastMsg(), c.lastMsg) << c.name;
        // Checked only where the server closed: the next command must fail at once with its own
        // message, E2107, instead of repeating E2301.
        if (c.close) {
            EXPECT_EQ(POP3_NOOP(h), -1) << c.name;
            EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.") << c.name;
        }
        QuickPop3Quit(h);
    }
}

namespace {

// Carries a text part and a named attachment, so that each kind of query has something to find. No
// line starts with a dot, so the stored size equals this string's size; the terminating line is
// added by the script.
const std::string kMultipart = "From: Ann <ann@example.org>\r\n"
                               "To: joe@example.com\r\n"
                               "Cc: carol@example.org\r\n"
                               "Subject: parts\r\n"
                               "Date: Tue, 5 Mar 1996 14:03:09 +0100\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
                               "\r\n"
                               "--b\r\n"
                               "Content-Type: text/plain\r\n"
                               "\r\n"
                               "hello\r\n"
                               "--b\r\n"
                               "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                               "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "\r\n"
                               "AAEC\r\n"
                               "--b--\r\n";

// What every query of the stored message answers, results and texts, in one text.
std::string StoredAnswers(int32_t h, const std::filesystem::path& saveTo) {
    std::string out;
    char buffer[256];
    // The query is an argument, so it has filled the buffer before this body runs. Clearing the
    // buffer afterwards keeps one answer's text from appearing under the next query when that one
    // writes nothing.
    auto add = [&](const std::string& name, int32_t rc) {
        out += name + ": " + std::to_string(rc) + " [" + buffer + "]\n";
        buffer[0] = '\0';
    };
    buffer[0] = '\0';
    add("From", POP3_GETMAILFROM(h, buffer, sizeof buffer, 0));
    add("To", POP3_GETMAILTO(h, buffer, sizeof buffer, 0));
    add("Cc", POP3_GETMAILCC(h, buffer, sizeof buffer, 0));
    add("Subject", POP3_GETMAILSUBJECT(h, buffer, sizeof buffer, 0));
    add("Date", POP3_GETMAILDATE(h, buffer, sizeof buffer, 0));
    add("header", POP3_GETMAILHEADER(h, buffer, sizeof buffer, 0));
    add("parts", POP3_GETATTACHCOUNT(h));
    for (int32_t part : {1, 2}) {
        const std::string p = std::to_string(part) + " ";
        add(p + "name", POP3_GETATTACHEDNAME(h, part, buffer, sizeof buffer, 0));
        add(p + "type", POP3_GETATTACHEDTYPE(h, part, buffer, sizeof buffer, 0));
        add(p + "disposition", POP3_GETDISPOSITIONTYPE(h, part, buffer, sizeof buffer, 0));
        add(p + "file name", POP3_GETDISPOSITIONFNAME(h, part, buffer, sizeof buffer, 0));
        add(p + "headers", POP3_GETPARTHEADERS(h, part, buffer, sizeof buffer, 0));
        add(p + "field", POP3_GETHEADERFIELD(h, part, "Content-Type", buffer, sizeof buffer, 0));
        add(p + "field type",
            POP3_GETHEADERTYPE(h, part, "Content-Type", buffer, sizeof buffer, 0));
        add(p + "parameter",
            POP3_GETPARMVALUE(h, part, "Content-Type", "name", buffer, sizeof buffer, 0));
        add(p + "open", POP3_OPENATTACHED(h, part));
        // One byte is held back for the NUL set on the next line, because the read delivers raw
        // bytes; a failed read of -1 must not be used as an index, hence the fallback to 0.
        int32_t n = POP3_READATTACHED(h, buffer, sizeof buffer - 1);
        buffer[n > 0 ? n : 0] = '\0';
        add(p + "read", n);
        // Removes what an earlier part or an earlier call saved, so that a file found below can
        // only come from this save.
        std::filesystem::remove(saveTo);
        add(p + "save", POP3_SAVEATTACHEDTO(h, part, saveTo.c_str(), 1));
        out += p + "saved: " + (std::filesystem::exists(saveTo) ? ReadFile(saveTo) : "none") + "\n";
    }
    add("body", POP3_OPENREADBODYTEXT(h));
    return out;
}

} // namespace

// A retrieval that fails, however it fails, leaves no stored message behind: every query
// answers as on a session that never had one, not with the fields of the message before.
TEST(Pop3Retrieve, FailedRetrievalForgetsTheStoredMessage) {
    TempDir dir;
    // A handle that never logged in supplies the expected answers, so the comparison needs no
    // hand-written list of error results.
    int32_t fresh = POP3_NEWHANDLE();
    const std::string none = StoredAnswers(fresh, dir / "saved");
    POP3_QUIT(fresh);
    struct Case {
        const char* name;
        std::string answer;
        bool close;
        bool top;
    } cases[] = {
        {"refused", "-ERR no such message\r\n", false, false},
        {"cut off by the server", "+OK\r\nSubject: other\r\n\r\nbo", true, false},
        {"cut off by silence", "+OK\r\nSubject: other\r\n\r\nbody\r\n", false, false},
        {"empty message", "+OK\r\n.\r\n", false, false},
        {"header refused", "-ERR no such message\r\n", false, true},
        {"header cut off", "+OK\r\nSubject: other\r\n", true, true},
    };
    for (const auto& c : cases) {
        FakeServer server;
        // The first retrieval succeeds and fills the session; the second answer is the one that
        // fails in the way the case names.
        LogInScript(server).Reply("+OK\r\n" + kMultipart + ".\r\n").Reply(c.answer);
        if (c.close) server.Close();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        POP3_SETTIMEOUT(h, 1);
        ASSERT_EQ(POP3_RETRIEVEMAIL(h, 1), static_cast<int32_t>(kMultipart.size())) << c.name;
        const std::string stored = StoredAnswers(h, dir / "saved");
        // Without this difference the final comparison with the empty session would pass even if
        // nothing had ever been stored.
        ASSERT_NE(stored, none) << c.name;
        EXPECT_NE(stored.find("Subject: 0 [parts]"), std::string::npos) << stored;
        // Both commands replace the stored message, so both have to forget it when they fail.
        EXPECT_EQ(c.top ? POP3_QUICKSCANMAIL(h, 2) : POP3_RETRIEVEMAIL(h, 2), -1) << c.name;
        EXPECT_EQ(StoredAnswers(h, dir / "saved"), none) << c.name;
        QuickPop3Quit(h);
    }
}

// The counterpart to the failures above: a call turned down because of the session's state returns
// before it drops the old message, so the stored bytes stay.
TEST(Pop3Retrieve, RefusedByTheStateKeepsTheStoredMessage) {
    struct Probe : StoredProbe {
        using CSmtp::SetState;
    };
    FakeServer server;
    LogInScript(server).Reply("+OK\r\n" + kMessage);
    Probe session;
    ASSERT_EQ(session.Login("127.0.0.1", server.Port(), "joe", "secret"), 0);
    ASSERT_GT(session.RetrMail(1), 0);
    // Puts the session into a state in which neither retrieval is allowed. The using-declaration
    // above makes the setter callable from here.
    session.SetState(vellum::SessionState::Envelope);
    EXPECT_EQ(session.RetrMail(2), -1);
    EXPECT_EQ(session.MailTop(2), -1);
    EXPECT_EQ(session.StoredBytes(), kStored);
}

TEST(Pop3Retrieve, NulBytesAndLineEndsReachTheFileUnchanged) {
    static const char kBody[] = "Subject: nul\r\n\r\na\0b\r\n\0\r\nlone\nlf\r\nend\r\n";
    // The explicit length keeps the NUL bytes inside the text, where a plain conversion would stop
    // at the first; the 1 taken off is the literal's own closing NUL. When editing the literal,
    // keep digits 0 to 7 from directly following \0, as they would join the escape.
    const std::string body(kBody, sizeof kBody - 1);
    TempDir dir;
    const std::string file = (dir / "nul.eml").string();
    FakeServer server;
    LogInScript(server).Reply("+OK\r\n" + body + ".\r\n").Reply("+OK\r\n" + body + ".\r\n");
    StoredProbe session;
    ASSERT_EQ(session.Login("127.0.0.1", server.Port(), "joe", "secret"), 0);
    // The same 38 bytes are retrieved twice, into a named file and into the stored message, so
    // both destinations are held to the same rule.
    EXPECT_EQ(session.RetrIntoFile(1, file.c_str(), 1), static_cast<int64_t>(body.size()));
    EXPECT_EQ(ReadFile(file), body);
    EXPECT_EQ(session.RetrMail(1), static_cast<int64_t>(body.size()));
    EXPECT_EQ(session.StoredBytes(), body);
}

TEST(Pop3Retrieve, OverLongLinesAreUnstuffedOnlyAtTheirStart) {
    // A line longer than the reader hands out at once arrives in pieces; a piece that begins
    // with a dot is not a line start: it is neither unstuffed nor the terminating line.
    const std::string longLine = std::string(1 << 20, 'a') + ".\r\n";
    // Long enough to be split as well, but with ordinary characters after the split, so that a
    // piece without any dot is covered too.
    const std::string longer = std::string((1 << 20) + 100, 'b') + "\r\n";
    const std::string stored = "Subject: long\r\n\r\n" + longLine + longer + ".x\r\n";
    // Differs from the stored form in two places only: the dot doubled before "x", and the
    // terminating line. If the tail ".\r\n" of the first long line were taken for the end, the
    // retrieval would stop there and the remainder would answer the NOOP.
    const std::string wire = "Subject: long\r\n\r\n" + longLine + longer + "..x\r\n.\r\n";
    TempDir dir;
    const std::string file = (dir / "long.eml").string();
    FakeServer server;
    LogInScript(server).Reply("+OK\r\n" + wire).Reply("+OK next\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 1), static_cast<int32_t>(stored.size()));
    // Compared as a truth value so that a failure does not print two texts of more than two
    // megabytes.
    EXPECT_EQ(ReadFile(file) == stored, true);
    EXPECT_EQ(POP3_NOOP(h), 0);
    EXPECT_EQ(Pop3Reply(h), "+OK next\r\n");
    QuickPop3Quit(h);
}

TEST(Pop3RetrieveIntoFile, ReplaceFlagAndQuestion) {
    const std::string old = "old contents\r\n";
    struct Case {
        const char* name;
        bool exists;
        // Only the low 16 bits decide: 65536 has them all zero and therefore asks like 0, while 7
        // and -1 replace without asking, like 1.
        int32_t flag;
        int answer;   // of the ask hook
        bool asked;   // was the question asked
        bool written; // was the message retrieved into the file
    } cases[] = {
        {"new file, flag 0", false, 0, 0, false, true},
        {"existing, flag 0, No", true, 0, 0, true, false},
        {"existing, flag 0, Yes", true, 0, 1, true, true},
        {"existing, flag 1", true, 1, 0, false, true},
        {"existing, flag 7", true, 7, 0, false, true},
        {"existing, flag -1", true, -1, 0, false, true},
        {"existing, flag 65536 (low bits 0), No", true, 65536, 0, true, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = (dir / "m.eml").string();
        if (c.exists) WriteFile(file, old);
        FakeServer server;
        LogInScript(server).Reply("+OK\r\n" + kMessage);
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        // Lives for one case only, so the questions counted below belong to the single retrieval
        // that follows.
        AskRecorder ask(c.answer);
        int32_t result = POP3_RETRIEVEINTOFILE(h, 3, file.c_str(), c.flag);
        if (c.asked) {
            // Must stop the test on a mismatch, because the next line reads the first entry.
            ASSERT_EQ(ask.asked.size(), 1u) << c.name;
            EXPECT_EQ(ask.asked[0], "File Exists|Replace " + file) << c.name;
        } else {
            EXPECT_TRUE(ask.asked.empty()) << c.name;
        }
        if (c.written) {
            EXPECT_EQ(result, static_cast<int32_t>(kStored.size())) << c.name;
            EXPECT_EQ(ReadFile(file), kStored) << c.name;
            EXPECT_EQ(LastMsg(), "I2105 +OK\r\n") << c.name;
            EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "RETR 3\r\n") << c.name;
        } else {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(ReadFile(file), old) << c.name;
            // A No leaves the last message empty, which sets it apart from a server refusal or a
            // file error, though all three return -1.
            EXPECT_EQ(LastMsg(), "") << c.name;
            EXPECT_EQ(server.Received(), kLoggedIn) << c.name; // nothing was sent
        }
        QuickPop3Quit(h);
    }
}

// A link planted at the name is replaced by the retrieved message, never written through, whether
// the flag or the user's Yes allowed the replacement; the file it pointed to is left alone.
TEST(Pop3RetrieveIntoFile, LinkAtTheNameIsReplacedNotWrittenThrough) {
    struct Case {
        const char* name;
        // The target is never created. Writing through the link would bring it into being, which
        // the existence check below would notice.
        bool dangling;
        int32_t flag;
    } cases[] = {
        {"link to a file, flag 1", false, 1},
        {"link to a file, Yes", false, 0},
        {"dangling link, flag 1", true, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::filesystem::path outside = dir / "precious";
        if (!c.dangling) WriteFile(outside, "keep me");
        const std::string file = (dir / "m.eml").string();
        std::filesystem::create_symlink(outside, file);
        FakeServer server;
        LogInScript(server).Reply("+OK\r\n" + kMessage);
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        // Answers Yes, but is consulted only in the case with flag 0, as the count of questions
        // confirms.
        AskRecorder ask(1);
        EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), c.flag),
                  static_cast<int32_t>(kStored.size()))
            << c.name;
        EXPECT_EQ(ask.asked.size(), c.flag == 0 ? 1u : 0u) << c.name;
        // Looks at the name itself. Reading the file would follow a link and could not tell a
        // replaced link from one written through.
        EXPECT_FALSE(std::filesystem::is_symlink(file)) << c.name;
        EXPECT_EQ(ReadFile(file), kStored) << c.name;
        EXPECT_EQ(std::filesystem::exists(outside), !c.dangling) << c.name;
        if (!c.dangling) {
            EXPECT_EQ(ReadFile(outside), "keep me") << c.name;
        }
        QuickPop3Quit(h);
    }
}

// With no hook to ask, the question counts as answered No. No reply is scripted beyond the login,
// since nothing may be sent.
TEST(Pop3RetrieveIntoFile, WithoutAnAskHookAnExistingFileIsKept) {
    TempDir dir;
    const std::string file = (dir / "m.eml").string();
    WriteFile(file, "keep\r\n");
    FakeServer server;
    LogInScript(server);
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 0), -1);
    EXPECT_EQ(ReadFile(file), "keep\r\n");
    EXPECT_EQ(server.Received(), kLoggedIn);
    QuickPop3Quit(h);
}

// The first path fails at opening, because its directories do not exist; the second opens but
// fails on writing, as /dev/full reports a full disk on Linux. Only the open failure replaces the
// status line as the last message. In both cases RETR has already been sent, so its answer must be
// used up before the next command.
TEST(Pop3RetrieveIntoFile, FileThatCannotBeWritten) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"cannot be opened", (dir / "no" / "such" / "m.eml").string(),
         "E1202 Error opening file: " + (dir / "no" / "such" / "m.eml").string()},
        {"writes fall short", "/dev/full", "I2105 +OK\r\n"},
    };
    // About 229 kB, far more than a usual stdio buffer holds, so the write failure can show itself
    // while the message is still being received.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    for (const auto& c : cases) {
        FakeServer server;
        LogInScript(server)
            .Reply("+OK\r\nSubject: x\r\n\r\n" + big + ".\r\n")
            .Reply("+OK next\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, c.file.c_str(), 1), -1) << c.name;
        EXPECT_EQ(LastMsg(), c.message) << c.name;
        // The rest of the message was read and dropped: the next reply is the next command's.
        EXPECT_EQ(POP3_NOOP(h), 0) << c.name;
        EXPECT_EQ(Pop3Reply(h), "+OK next\r\n") << c.name;
        QuickPop3Quit(h);
    }
}

// Flag 1 permits the replacement, yet the old contents must survive a refusal: the file may be
// touched only once the server has said +OK.
TEST(Pop3RetrieveIntoFile, RefusedRetrievalLeavesTheFileAlone) {
    TempDir dir;
    const std::string file = (dir / "m.eml").string();
    WriteFile(file, "keep\r\n");
    FakeServer server;
    LogInScript(server).Reply("-ERR no such message\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 9, file.c_str(), 1), -1);
    EXPECT_EQ(LastMsg(), "E2100 -ERR no such message\r\n");
    EXPECT_EQ(ReadFile(file), "keep\r\n");
    QuickPop3Quit(h);
}
