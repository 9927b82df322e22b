// SPDX-License-Identifier: MIT
// A mail with a text body, a text attachment and a binary attachment, sent export by export and
// with SMTP_SENDMAIL to real SMTP servers on loopback, and read back from the server's store by
// an independent MIME reader (Python's standard email package).
#include "support/library_helpers.h"
#include "support/real_servers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace vellum::test {
namespace {

// Just enough JSON for the reader's answer.
struct Json {
    // The null alternative comes first, so a default-made Json is null; object[key] in the parser
    // relies on that before the value is assigned. Numbers are held as double, whole ones
    // included.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
                 std::map<std::string, Json>>
        value;
    // A missing key, or a lookup on something that is not an object, gives a shared null instead
    // of failing, so chains such as found["decoded"]["subject"] can be read without checks and end
    // as an empty string. The reference points into this Json, which must outlive it.
    const Json& operator[](const std::string& key) const {
        static const Json none{nullptr};
        auto* object = std::get_if<std::map<std::string, Json>>(&value);
        if (!object) return none;
        auto it = object->find(key);
        return it == object->end() ? none : it->second;
    }
    // Another type reads as an empty string, so a caller cannot tell a missing text from an empty
    // one.
    std::string Str() const {
        auto* s = std::get_if<std::string>(&value);
        return s ? *s : std::string();
    }
    std::vector<Json> Items() const {
        auto* a = std::get_if<std::vector<Json>>(&value);
        return a ? *a : std::vector<Json>();
    }
    // An item that is not a string becomes an empty string instead of being dropped, so the length
    // and the positions still match the JSON array.
    std::vector<std::string> Strings() const {
        std::vector<std::string> out;
        for (const Json& item : Items())
            out.push_back(item.Str());
        return out;
    }
    // A JSON true is required: the number 1 or the string "true" gives false.
    bool True() const {
        auto* b = std::get_if<bool>(&value);
        return b && *b;
    }
};

// Recursive descent over one text with one shared cursor, m_pos. Parse and String both leave the
// cursor just behind what they read, which lets the enclosing object or array carry on from there.
// The input is taken to be well formed.
class JsonReader {
  public:
    explicit JsonReader(std::string text) : m_text(std::move(text)) {}
    Json Parse() {
        Blank();
        // Empty input becomes null, so a reader run without output shows up as failed comparisons
        // in the tests and not as an exception here.
        if (m_pos >= m_text.size()) return {nullptr};
        char c = m_text[m_pos];
        if (c == '{') {
            std::map<std::string, Json> object;
            ++m_pos;
            // The comma operator skips blanks before the end test, and the end test must come
            // before the character is read. For {"a": [1, 2]} the nested Parse stops behind ']',
            // and this loop then sees '}' and ends.
            while (Blank(), m_pos < m_text.size() && m_text[m_pos] != '}') {
                std::string key = String();
                Blank();
                ++m_pos; // ':'
                // The nested call moves m_pos past the whole value. If a key occurs twice, the
                // later value replaces the earlier one.
                object[key] = Parse();
                Blank();
                // The comma is skipped if present but not demanded, so a trailing one is accepted
                // too.
                if (m_pos < m_text.size() && m_text[m_pos] == ',') ++m_pos;
            }
            ++m_pos;
            return {object};
        }
        if (c == '[') {
            std::vector<Json> array;
            ++m_pos;
            while (Blank(), m_pos < m_text.size() && m_text[m_pos] != ']') {
                array.push_back(Parse());
                Blank();
                if (m_pos < m_text.size() && m_text[m_pos] == ',') ++m_pos;
            }
            ++m_pos;
            return {array};
        }
        if (c == '"') return {String()};
        // The cursor moves first, then the value after the comma is returned. compare() cuts its
        // range at the end of the text, so a shorter rest simply does not match.
        if (m_text.compare(m_pos, 4, "true") == 0) return m_pos += 4, Json{true};
        if (m_text.compare(m_pos, 5, "false") == 0) return m_pos += 5, Json{false};
        if (m_text.compare(m_pos, 4, "null") == 0) return m_pos += 4, Json{nullptr};
        std::size_t used = 0;
        // What is left must be a number; std::stod throws otherwise. It stops at the first
        // character that does not belong to the number, and used tells how far to move: for "12,
        // 3" that is 2, leaving the comma to the caller.
        double number = std::stod(m_text.substr(m_pos), &used);
        m_pos += used;
        return {number};
    }

  private:
    void Blank() {
        // std::isspace is undefined for negative values, which a plain char above 127 can have,
        // hence the cast.
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }
    // Python's json.dump escapes everything outside ASCII as \uXXXX; Latin-1 texts only here.
    std::string String() {
        std::string out;
        ++m_pos; // opening quote
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            char c = m_text[m_pos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = m_text[m_pos++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                out += static_cast<char>(std::stoi(m_text.substr(m_pos, 4), nullptr, 16));
                m_pos += 4;
                break;
            // A quote, a backslash and a slash stand for themselves after the backslash.
            default:
                out += e;
            }
        }
        ++m_pos; // closing quote
        return out;
    }
    std::string m_text;
    std::size_t m_pos = 0;
};

// Runs the Python script on a stored message and parses what it prints. The paths stand in single
// quotes for the shell, so blanks are fine but a single quote in them is not. pclose waits for the
// script, so by the time the caller has the result the script has ended and the files it names can
// be read.
Json ReadBack(const std::string& messagePath, const std::string& outDir) {
    std::string command = "/usr/bin/python3 '" VELLUM_SOURCE_DIR
                          "/tests/smtp_real_mail_reader.py' '" +
                          messagePath + "' '" + outDir + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    // If popen fails the output stays empty and the result is a null Json; unique_ptr does not
    // call pclose on a null pointer.
    if (pipe) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
            output.append(chunk, n);
    }
    return JsonReader(output).Parse();
}

// Drops a CR only when an LF follows directly; a lone CR stays. "a\r\r\nb" becomes "a\r\nb".
std::string Lf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// to, cc and bcc are the texts handed to the library, display names included; toAddresses and
// ccAddresses are the bare addresses the reader should find in the headers.
struct Recipients {
    std::string to, cc, bcc;
    std::vector<std::string> toAddresses, ccAddresses, envelope;
};

// SetUp writes the two attachment files, Send mails them, and Check compares the stored message
// with m_text and m_binary in memory. googletest makes a new fixture for each test, so m_dir is
// not shared between tests.
class RealMail : public ::testing::Test {
  protected:
    void SetUp() override {
        // A line starting with a dot must be doubled on the wire ("..dotted line") and restored by
        // the receiver; the empty line must not be taken for a header end.
        m_text = "first line\r\n.dotted line\r\n\r\nlast line\r\n";
        m_binary = RandomBytes(100 * 1024, 2024);
        m_binary += "\r\n.\r\n\n.\r"; // an end-of-data look-alike at the very end
        WriteFile(m_dir / "notes.txt", m_text);
        WriteFile(m_dir / "data.bin", m_binary);
    }

    // Sends one mail; by exports, the text file goes unencoded as the compose window does it.
    void Send(RealServer& server, bool byExports, const Recipients& r) {
        // The quotes in the display name test the escaping: Check expects them as \" inside a
        // quoted name, and the address put together from "jane" and "client.example".
        int32_t h = SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), "Jane \"JD\" Doe",
                                       "jane", "client.example");
        // ASSERT leaves only this function, not the test, so the callers check the number of
        // stored messages themselves.
        ASSERT_GT(h, 0) << LastMsg() << server.LogTail();
        const std::string txt = (m_dir / "notes.txt").string();
        const std::string bin = (m_dir / "data.bin").string();
        if (byExports) {
            ASSERT_EQ(SMTP_INITMAIL(h), 0) << LastMsg();
            ASSERT_EQ(SMTP_TO(h, r.to.c_str()), 0) << LastMsg();
            // By exports, an empty list means the call is left out, whereas SMTP_SENDMAIL below
            // gets the empty string.
            if (!r.cc.empty()) {
                ASSERT_EQ(SMTP_CC(h, r.cc.c_str()), 0) << LastMsg();
            }
            if (!r.bcc.empty()) {
                ASSERT_EQ(SMTP_BCC(h, r.bcc.c_str()), 0) << LastMsg();
            }
            ASSERT_EQ(SMTP_SUBJECT(h, kSubject), 0);
            // The two calls differ in their flags: Check expects the first file as text/plain
            // without a transfer encoding and the second as Base64.
            ASSERT_EQ(SMTP_ADDATTACHFILE(h, txt.c_str(), 0, "", 0), 0);
            ASSERT_EQ(SMTP_ADDATTACHFILE(h, bin.c_str(), 1, "", 1), 0);
            // EXPECT rather than ASSERT, so that the session is still closed with SMTP_QUIT after
            // a failure.
            EXPECT_EQ(SMTP_MAILBODYTEXT(h, kBody), 0) << LastMsg() << server.LogTail();
        } else {
            // One comma-separated list, so neither path may contain a comma. Sent this way, the
            // text file arrives as Base64 too.
            std::string files = txt + ", " + bin;
            EXPECT_EQ(SMTP_SENDMAIL(h, r.to.c_str(), r.cc.c_str(), r.bcc.c_str(), kSubject, kBody,
                                    files.c_str(), nullptr),
                      0)
                << LastMsg() << server.LogTail();
        }
        EXPECT_EQ(SMTP_QUIT(h), 0) << LastMsg();
    }

    // The stored message as the independent reader sees it. The reader gives unencoded texts
    // with LF line ends, so they are compared in that form; Base64 contents are exact.
    void Check(const DeliveredMessage& stored, bool byExports, const Recipients& r) {
        Json found = ReadBack(stored.path, m_dir.Path().string());
        auto form = [](const std::string& t) { return Lf(t); };
        EXPECT_EQ(found["from"].Str(), "\"Jane \\\"JD\\\" Doe\" <jane@client.example>");
        EXPECT_EQ(found["subject"].Str(), kSubject);
        EXPECT_EQ(found["to"].Strings(), r.toAddresses);
        EXPECT_EQ(found["cc"].Strings(), r.ccAddresses);
        // Blind recipients belong in the envelope only; a Bcc header would reveal them to the
        // others.
        EXPECT_FALSE(found["has_bcc"].True());
        EXPECT_EQ(found["content_type"].Str(), "multipart/mixed");
        EXPECT_EQ(found["defects"].Strings(), std::vector<std::string>())
            << stored.bytes.substr(0, 2000);
        EXPECT_EQ(found["body"].Str(), form(kBody));
        std::vector<Json> parts = found["parts"].Items();
        // ASSERT, because parts[0] and parts[1] are indexed below. The body is not among the
        // reader's parts.
        ASSERT_EQ(parts.size(), 2u) << stored.bytes.substr(0, 2000);
        EXPECT_EQ(parts[0]["content_type"].Str(), "text/plain");
        EXPECT_EQ(parts[0]["filename"].Str(), "notes.txt");
        EXPECT_EQ(parts[0]["encoding"].Str(), byExports ? "" : "base64");
        // Base64 keeps the CRs, so m_text must match exactly; unencoded, "first line\r\n" is
        // compared as "first line\n".
        EXPECT_EQ(ReadFile(parts[0]["file"].Str()), byExports ? form(m_text) : m_text);
        EXPECT_EQ(parts[1]["content_type"].Str(), "application/octet-stream");
        EXPECT_EQ(parts[1]["filename"].Str(), "data.bin");
        EXPECT_EQ(parts[1]["encoding"].Str(), "base64");
        // Compared inside EXPECT_TRUE so that a failure does not print the whole binary content.
        EXPECT_TRUE(ReadFile(parts[1]["file"].Str()) == m_binary) << "binary attachment differs";
        CheckOwnReader(stored);
    }

    // The library's own reader on the stored message: the body and both files byte for byte,
    // the unencoded one included (the CR LF the sender puts after it is the delimiter's).
    void CheckOwnReader(const DeliveredMessage& stored) {
        const int32_t reader = POP3_NEWHANDLE();
        ASSERT_EQ(POP3_OPENMAILFILE(reader, stored.path.c_str()), 0) << LastMsg();
        // Here the body counts as a part: 1 is the body, 2 the text file, 3 the binary file. Part
        // numbers start at 1, hence part - 1 as the index into expected.
        ASSERT_EQ(POP3_GETATTACHCOUNT(reader), 3);
        const std::string expected[] = {kBody, m_text, m_binary};
        for (int32_t part = 1; part <= 3; ++part) {
            const std::string saved = (m_dir / ("own-" + std::to_string(part))).string();
            ASSERT_EQ(POP3_SAVEATTACHEDTO(reader, part, saved.c_str(), 1), 0) << LastMsg();
            EXPECT_TRUE(ReadFile(saved) == expected[part - 1]) << "part " << part;
        }
        POP3_QUIT(reader);
    }

    static constexpr const char* kSubject = "Round trip: \"quoted\", commas, dots...";
    // A line with a lone dot ends the data in SMTP. Unless it is sent as "..", the server would
    // cut the mail after "Hello Joe,".
    static constexpr const char* kBody = "Hello Joe,\r\n.\r\nThe line above is a lone dot.\r\n";
    TempDir m_dir;
    std::string m_text;
    std::string m_binary;
};

TEST_F(RealMail, AiosmtpdStoresBothWaysIntact) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    // The comma inside the quoted name must not split the list: two recipients are expected, not
    // three.
    Recipients r{"\"Tester, Joe\" <joe@example.com>, Ann <ann@example.org>",
                 "carol@example.org",
                 "hidden@example.net",
                 {"joe@example.com", "ann@example.org"},
                 {"carol@example.org"},
                 {}};
    // Both passes use the same server, whose store grows, so the first expects one message and the
    // second two; back() is the one just sent.
    for (bool byExports : {true, false}) {
        SCOPED_TRACE(byExports ? "export by export" : "SMTP_SENDMAIL");
        Send(server, byExports, r);
        std::vector<DeliveredMessage> messages = server.Messages(byExports ? 1 : 2);
        ASSERT_EQ(messages.size(), byExports ? 1u : 2u);
        const DeliveredMessage& stored = messages.back();
        // The envelope must name To, Cc and Bcc recipients in this order, the hidden one included.
        EXPECT_NE(stored.envelope.find("\"rcpt_tos\": [\"joe@example.com\", \"ann@example.org\", "
                                       "\"carol@example.org\", \"hidden@example.net\"]"),
                  std::string::npos)
            << stored.envelope;
        EXPECT_NE(stored.envelope.find("\"mail_from\": \"jane@client.example\""), std::string::npos)
            << stored.envelope;
        Check(stored, byExports, r);
        // aiosmtpd keeps the bytes as they came (dots unstuffed): the body and the unencoded
        // text part are there exactly.
        EXPECT_NE(stored.bytes.find(std::string("\r\n\r\n") + kBody + "\r\n--"), std::string::npos);
        // Sent by SMTP_SENDMAIL the text file is Base64, so its plain text can be searched for
        // only in the first pass.
        if (byExports) {
            EXPECT_NE(stored.bytes.find("name=\"notes.txt\"\r\n\r\n" + m_text + "\r\n--"),
                      std::string::npos);
        }
    }
}

// Texts with bytes above 127, alone and beside an attachment: the server stores their bytes
// unchanged, and an independent reader finds them labelled as what they are.
void EightBitTextsArriveLabelled(RealServer& server, const std::string& attachment) {
    // The Latin-1 bytes FC DF are not valid UTF-8, so that text must not be labelled utf-8. The
    // literals are split before "e" because a hex escape would otherwise take that letter in as
    // another digit.
    struct Case {
        const char* name;
        std::string body;
        const char* charset;
    } cases[] = {
        {"UTF-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e, Joe \xe2\x80\x94 5 \xe2\x82\xac\r\nbye\r\n",
         "utf-8"},
        {"Latin-1",
         "Gr\xfc\xdf"
         "e, Joe\r\nbye\r\n",
         "unknown-8bit"},
    };
    // Counts across both loops, since the server keeps the earlier mails: the expected totals run
    // 1, 2, 3, 4.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        for (bool multipart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (multipart ? ", beside an attachment" : ", alone"));
            int32_t h = SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), "", "jane",
                                           "client.example");
            ASSERT_GT(h, 0) << LastMsg() << server.LogTail();
            EXPECT_EQ(SMTP_SENDMAIL(h, RealServer::Address().c_str(), "", "", "8-bit",
                                    c.body.c_str(), multipart ? attachment.c_str() : "", nullptr),
                      0)
                << LastMsg() << server.LogTail();
            EXPECT_EQ(SMTP_QUIT(h), 0) << LastMsg();
            std::vector<DeliveredMessage> messages =
                server.Messages(++sent, std::chrono::milliseconds(15000));
            ASSERT_EQ(messages.size(), sent) << server.LogTail();
            // A fresh directory per mail keeps the files of one reader run apart from those of the
            // next.
            TempDir out;
            Json found = ReadBack(messages.back().path, out.Path().string());
            EXPECT_EQ(found["defects"].Strings(), std::vector<std::string>());
            EXPECT_EQ(found["content_type"].Str(), multipart ? "multipart/mixed" : "text/plain");
            EXPECT_EQ(found["body_charset"].Str(), c.charset);
            EXPECT_EQ(found["body_encoding"].Str(), "8bit");
            // Alone, the text is followed by the line end before the end mark; beside an
            // attachment that line end belongs to the delimiter.
            EXPECT_EQ(found["body"].Str(), multipart ? Lf(c.body) : Lf(c.body + "\r\n"));
        }
    }
}

TEST_F(RealMail, AiosmtpdEightBitTextsArriveLabelled) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    // SetUp has already written data.bin, so it can serve as the attachment here.
    EightBitTextsArriveLabelled(server, (m_dir / "data.bin").string());
}

TEST_F(RealMail, PostfixEightBitTextsArriveLabelled) {
    PostfixServer server;
    REAL_SERVER_START_OR_SKIP(server);
    EightBitTextsArriveLabelled(server, (m_dir / "data.bin").string());
}

// A display name, a subject and a file name with bytes above 127 go out encoded; an independent
// reader decodes them back to the texts the caller gave, and the file to its bytes.
TEST_F(RealMail, AiosmtpdNonAsciiHeaderTextsDecodeBack) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    const std::string name = "J\xC3\xB6rg \"JM\" M\xC3\xBCller";
    std::string subject = "Gr\xC3\xBC\xC3\x9F"
                          "e \xE2\x80\x94 ";
    // Eight times 38 characters add 304, far more than one header line may hold here, so the
    // subject has to be folded. The trailing blank must survive as well.
    for (int i = 0; i < 8; ++i)
        subject += "ein langer Betreff, der gefaltet wird ";
    // No comma: the attachment list of SMTP_SENDMAIL is separated by commas.
    const std::string fileName = "Pr\xC3\xA4sentation \xE6\x97\xA5\xE6\x9C\xAC "
                                 "mit einem sehr langen Namen der fortgesetzt wird.bin";
    WriteFile(m_dir / fileName, m_binary);
    int32_t h = SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), name.c_str(), "jm",
                                   "client.example");
    ASSERT_GT(h, 0) << LastMsg() << server.LogTail();
    EXPECT_EQ(SMTP_SENDMAIL(h, RealServer::Address().c_str(), "", "", subject.c_str(), "Hi.",
                            (m_dir / fileName).c_str(), nullptr),
              0)
        << LastMsg() << server.LogTail();
    EXPECT_EQ(SMTP_QUIT(h), 0) << LastMsg();
    std::vector<DeliveredMessage> messages = server.Messages(1, std::chrono::milliseconds(15000));
    ASSERT_EQ(messages.size(), 1u) << server.LogTail();
    // Walks the header line by line: line is the start, next the position of its CR LF, and the
    // step of 2 skips that pair, which the limit of 78 does not count.
    for (std::size_t line = 0, next; line < messages[0].bytes.size(); line = next + 2) {
        next = messages[0].bytes.find("\r\n", line);
        // Without this break, npos + 2 would wrap round to 1 and the walk would start over.
        if (next == std::string::npos) break;
        EXPECT_LE(next - line, 78u) << messages[0].bytes.substr(line, next - line);
        if (messages[0].bytes.compare(line, 2, "\r\n") == 0) break; // the header ends
    }
    TempDir out;
    Json found = ReadBack(messages[0].path, out.Path().string());
    EXPECT_EQ(found["defects"].Strings(), std::vector<std::string>());
    // These compare the UTF-8 bytes, so encoding, folding and decoding must together leave the
    // texts unchanged.
    EXPECT_EQ(found["decoded"]["from_name"].Str(), name);
    EXPECT_EQ(found["decoded"]["subject"].Str(), subject);
    EXPECT_EQ(found["decoded"]["filenames"].Strings(), std::vector<std::string>{fileName});
    std::vector<Json> parts = found["parts"].Items();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(ReadFile(parts[0]["file"].Str()) == m_binary);
}

TEST_F(RealMail, PostfixDeliversBothWaysIntact) {
    PostfixServer server;
    REAL_SERVER_START_OR_SKIP(server);
    // A single recipient with no Cc or Bcc: Send leaves out those two calls in the first pass, and
    // Check expects an empty cc list.
    Recipients r{"\"Tester, Joe\" <joe@example.com>", "", "", {"joe@example.com"}, {}, {}};
    for (bool byExports : {true, false}) {
        SCOPED_TRACE(byExports ? "export by export" : "SMTP_SENDMAIL");
        Send(server, byExports, r);
        std::vector<DeliveredMessage> messages =
            server.Messages(byExports ? 1 : 2, std::chrono::milliseconds(15000));
        ASSERT_EQ(messages.size(), byExports ? 1u : 2u) << server.LogTail();
        Check(messages.back(), byExports, r);
    }
}

} // namespace
} // namespace vellum::test
