// SPDX-License-Identifier: MIT
// The POP3 session: its command table, log-in, the mailbox commands and retrieval of a message
// into a file or into the stored message.
#include "pop3/pop3_session.h"

#include "pop3/answer_writer.h"

#include "core/ask.h"
#include "core/files.h"
#include "core/format.h"
#include "core/msglog.h"
#include "core/progress.h"
#include "core/text.h"
#include "net/xsoc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace vellum {
namespace {

enum class Argument { None, Number, Text };

// One row per command: how its text is formed and whether a multi-line answer follows "+OK".
struct CommandEntry {
    Pop3Command command;
    const char* text;  // the verb, with the blank before an argument
    const char* tail;  // what follows the argument
    Argument argument; // what goes between text and tail
    int32_t belowOne;  // the number sent for a message number below 1
    bool multiLine;    // a listing or a message follows "+OK", up to "." CR LF
};

constexpr CommandEntry kCommands[] = {
    {Pop3Command::User, "USER ", "", Argument::Text, 0, false},
    {Pop3Command::Pass, "PASS ", "", Argument::Text, 0, false},
    {Pop3Command::Stat, "STAT", "", Argument::None, 0, false},
    {Pop3Command::List, "LIST", "", Argument::None, 0, true},
    {Pop3Command::ListOne, "LIST ", "", Argument::Number, 0, false},
    {Pop3Command::Retr, "RETR ", "", Argument::Number, 0, true},
    {Pop3Command::Top, "TOP ", " 0", Argument::Number, 1, true},
    {Pop3Command::Dele, "DELE ", "", Argument::Number, 0, false},
    {Pop3Command::Last, "LAST", "", Argument::None, 0, false},
    {Pop3Command::Rset, "RSET", "", Argument::None, 0, false},
    {Pop3Command::Noop, "NOOP", "", Argument::None, 0, false},
    {Pop3Command::Capa, "CAPA", "", Argument::None, 0, true},
    {Pop3Command::Stls, "STLS", "", Argument::None, 0, false},
};

const CommandEntry& EntryOf(Pop3Command command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return entry;
    return kCommands[0]; // every enumerator has a row
}

// A number out of a piece of the reply line: white space stripped, then the usual signed
// decimal conversion; 0 from anything but "0" itself means no number.
int32_t ReadNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return -1;
    std::string digits(text);
    errno = 0;
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value == 0 && digits != "0") return -1;
    return Saturated(value);
}

// Longest line of a listing kept: far beyond any "number size" line.
constexpr std::size_t kMaxListingLine = 1 << 20;

} // namespace

CPop3::CPop3() {
    MsgLog().Trace("CPop3: Initialized\n");
}

CPop3::~CPop3() {
    CStoredMessage::Close();
    MsgLog().Trace("CPop3: Destroyed\n");
}

std::string CPop3::CommandText(Pop3Command command, std::string_view argument) {
    const CommandEntry& entry = EntryOf(command);
    std::string text = entry.text;
    if (entry.argument != Argument::None) text += argument;
    text += entry.tail;
    text += "\r\n";
    return text;
}

std::string CPop3::CommandText(Pop3Command command, int32_t number) {
    const CommandEntry& entry = EntryOf(command);
    // The whole number goes out: message numbers above 32767 are as valid as any.
    std::string digits;
    AppendDecimal(digits, static_cast<uint32_t>(number >= 1 ? number : entry.belowOne));
    return CommandText(command, digits);
}

int16_t CPop3::GetReply() {
    CMsgLog& log = MsgLog();
    log.Trace("CPop3: Get reply: begin\n");
    do {
        m_replyLine = GetLine();
    } while (m_replyLine == "\r\n");
    int16_t result = -1;
    const bool overLong = !m_replyLine.empty() && LineContinues();
    bool cut = false; // a line over the cap whose end never came
    if (overLong) {
        // A status line over the line cap: its head stands for it and the rest is dropped, so
        // what follows starts in step. The command still fails.
        cut = !SkipRestOfLine();
        m_replyLine += "\r\n";
    }
    m_statusOverLong = overLong && !cut;
    if (m_replyLine.empty() || cut) {
        log.Trace("GetReply: Line is empty\n");
        if (ServerClosed()) SetLastMsg(MsgCode::E2301);
    } else {
        m_reply += m_replyLine;
        const std::string_view line = m_replyLine;
        if (line.size() >= 3 && line.substr(0, 3) == "+OK") {
            result = 2;
        } else if (line.size() > 3 && line.substr(0, 4) == "-ERR") {
            result = -1;
        } else if (line.size() >= 3) {
            log.Trace("CPop3: GetReply: Unknown type %s\n", m_replyLine.c_str());
        } else {
            log.Trace("CPop3: GetReply: Out-of-Sync %s\n", m_replyLine.c_str());
        }
    }
    if (overLong) {
        SetLastMsg(MsgCode::W0302);
        result = -1;
    }
    log.Trace("CPop3: Get reply: rc = %d\n", result);
    return result;
}

int16_t CPop3::Login(const char* host, uint16_t port, std::string_view user,
                     std::string_view password) {
    CMsgLog& log = MsgLog();
    const char* hostName = host ? host : "";
    log.Trace("CPop3: Connecting to %s\n", hostName);
    // A session logged in again drops its old connection (without QUIT, so deletions marked on
    // it are not carried out) and whatever that connection left unread.
    if (m_soc != -1 || m_connected != 0) Disconnect();
    FlushInBuffer();
    m_sizes.Forget();
    int16_t result = -1;
    if (ConnectAndGreet(hostName, port)) {
        if (Command(CommandText(Pop3Command::User, user)) != 2) {
            SetLastMsg(MsgCode::E2100, m_reply);
        } else if (Command(CommandText(Pop3Command::Pass, password)) != 2) {
            SetLastMsg(MsgCode::E2100, m_reply);
        } else {
            result = 0;
            SetState(SessionState::Ready);
            log.Trace("CPop3: Connected\n");
        }
    }
    if (result == -1) Disconnect();
    return result;
}

int16_t CPop3::Login(const char* host, std::string_view user, std::string_view password) {
    return Login(host, Xsoc::GetServicePort("pop3", 110), user, password);
}

int16_t CPop3::Send(Pop3Command command, int32_t number, const char* traceName) {
    MsgLog().Trace("CPop3::%s. State = %d\n", traceName, TracedState());
    std::string().swap(m_results);
    m_resultsSize = 0;
    if (!InState(SessionState::Ready)) return -1;
    if (Command(CommandText(command, number)) != 2) {
        SetLastMsg(MsgCode::E2100, m_reply);
        // A "+OK" refused only for its length still has its listing or message behind it.
        if (m_statusOverLong && EntryOf(command).multiLine && m_replyLine.starts_with("+OK"))
            DropAnswer();
        return -1;
    }
    return 2;
}

int32_t CPop3::Query(Pop3Command command, int32_t number) {
    int32_t result = Send(command, number, "Query") == 2 ? GetFirstNumber() : -1;
    MsgLog().Trace("CPop3::Query. rc = %ld\n", static_cast<long>(result));
    return result;
}

int16_t CPop3::Execute(Pop3Command command, int32_t number) {
    int16_t result = Send(command, number, "Execute") == 2 ? 0 : -1;
    MsgLog().Trace("CPop3::Execute. rc = %d\n", result);
    return result;
}

int32_t CPop3::GetFirstNumber() const {
    std::string_view rest =
        std::string_view(m_replyLine).substr(std::min<std::size_t>(4, m_replyLine.size()));
    std::size_t blank = rest.find(' ');
    std::size_t cr = rest.find('\r');
    std::string_view text;
    if (blank != std::string_view::npos && blank != 0)
        text = rest.substr(0, blank);
    else if (cr != std::string_view::npos && cr != 0)
        text = rest.substr(0, cr);
    return ReadNumber(text);
}

int32_t CPop3::GetSecondNumber() const {
    std::string_view rest =
        std::string_view(m_replyLine).substr(std::min<std::size_t>(4, m_replyLine.size()));
    std::size_t blank = rest.find(' ');
    std::string_view text;
    if (blank != std::string_view::npos) {
        rest = rest.substr(blank + 1);
        std::size_t cr = rest.find('\r');
        if (cr != std::string_view::npos) text = rest.substr(0, cr);
    }
    return ReadNumber(text);
}

int32_t CPop3::MailSize(int32_t number) {
    if (Query(Pop3Command::ListOne, number) <= 0) return -1;
    m_sizes.Note(number, GetSecondNumber());
    return GetSecondNumber();
}

template <class Sink> bool CPop3::ReadAnswer(Sink&& sink, int64_t* lines) {
    // A sink that holds on to its views is told before they go (the next receive may move them).
    auto runEnd = [&](bool last) {
        if constexpr (requires { sink.RunEnd(last); }) sink.RunEnd(last);
    };
    bool atLineStart = true;
    bool taking = true;
    for (;;) {
        // Line by line when lines are counted or traced; otherwise every whole line buffered is
        // taken at once and only the dots at line starts are looked at, so a long message costs
        // a pass of memchr and a few large pieces per receive, not a call per line.
        if (lines != nullptr || MsgLog().IsLogOpen()) {
            std::string_view line = GetLine();
            if (line.empty()) break;
            if (atLineStart) {
                if (line == ".\r\n") {
                    runEnd(true);
                    return true;
                }
                if (line.front() == '.') line.remove_prefix(1);
                if (lines != nullptr) ++*lines;
            }
            if (taking) taking = sink(line);
            runEnd(false);
            atLineStart = !LineContinues();
            continue;
        }
        const std::string_view run = BufferedLines();
        if (run.empty()) break;
        const char* const begin = run.data();
        const char* const end = begin + run.size();
        const char* from = begin; // the next piece for the sink starts here
        for (const char* p = begin; p < end;) {
            p = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)));
            if (p == nullptr) break;
            // A line starts after a CR LF; the run itself starts a line unless the last piece
            // was cut at the line cap (such a piece never ends in CR, so "\n." alone is no start).
            const bool lineStart =
                p == begin ? atLineStart : p - begin >= 2 && p[-1] == '\n' && p[-2] == '\r';
            if (!lineStart) {
                // No dot before the next LF can start a line: text with dots inside its lines
                // costs a search or two per line, not one per dot.
                p = static_cast<const char*>(
                    std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (p == nullptr) break;
                ++p;
                continue;
            }
            if (taking && p > from)
                taking = sink(std::string_view(from, static_cast<std::size_t>(p - from)));
            // The terminating line is the dot and its CR LF (a run of whole lines holds both).
            if (end - p >= 3 && p[1] == '\r' && p[2] == '\n') {
                // The terminating line: what follows it stays for the next reader.
                runEnd(true);
                TakeBuffered(static_cast<std::size_t>(p + 3 - begin));
                return true;
            }
            from = ++p; // the stuffed dot is dropped
        }
        if (taking && end > from)
            taking = sink(std::string_view(from, static_cast<std::size_t>(end - from)));
        runEnd(false);
        TakeBuffered(run.size());
        atLineStart = !LineContinues();
    }
    runEnd(true);
    if (ServerClosed()) SetLastMsg(MsgCode::E2301);
    return false;
}

void CPop3::DropAnswer() {
    ReadAnswer([](std::string_view) { return false; });
}

int32_t CPop3::ListMails() {
    if (Execute(Pop3Command::List) != 0) return -1;
    // An empty mailbox too has its terminating line, which may come in a later segment: it is
    // read like any listing, or it would be taken for the next command's reply.
    int32_t count = RetrResults();
    m_sizes.NoteListing(m_results);
    return count;
}

int32_t CPop3::RetrResults() {
    CMsgLog& log = MsgLog();
    log.Trace("CPop3::RetrResults. State = %d\n", TracedState());
    if (!InState(SessionState::Ready)) return -1;
    int64_t count = 0;
    // An early end keeps the lines read so far. After a time-out they count as a (shorter)
    // listing; a listing cut off by the server's end of the connection fails.
    // A listing line is short; one over the line cap is no listing, and is not held.
    std::size_t lineLength = 0;
    bool overLong = false;
    bool complete = ReadAnswer(
        [&](std::string_view piece) {
            lineLength += piece.size();
            if (lineLength > kMaxListingLine) {
                overLong = true;
                return false; // the rest of the answer is read and dropped
            }
            if (piece.ends_with('\n')) lineLength = 0;
            m_results.append(piece);
            return true;
        },
        &count);
    if (overLong) {
        std::string().swap(m_results);
        SetLastMsg(MsgCode::W0302);
        count = -1;
    }
    m_resultsSize = static_cast<int64_t>(m_results.size());
    if (!complete && ServerClosed()) count = -1;
    log.Trace("CPop3::RetrResults. rc = %ld\n", static_cast<long>(count));
    return Saturated(count);
}

int64_t CPop3::WriteToFile(std::FILE* file, int32_t retrieved) {
    // The file's own descriptor is written (after anything the stream holds), so a large piece
    // goes out in one write with no copy.
    const int fd = file != nullptr && std::fflush(file) == 0 ? ::fileno(file) : -1;
    return WriteAnswer(fd, file, retrieved);
}

int64_t CPop3::WriteAnswer(int fd, std::FILE* file, int32_t retrieved) {
    CProgress progress;
    progress.Start();
    // The size is looked up only for a hook to hear it.
    if (progress.Active() && retrieved > 0)
        progress.Expect(m_sizes.Expected(retrieved, m_replyLine));
    // Byte for byte, NUL bytes and line ends as they came.
    CAnswerWriter writer(fd, file, m_writeBlock, progress);
    const bool complete = ReadAnswer(writer);
    progress.Finish();
    const int64_t total = complete && !writer.Failed() ? writer.Written() : -1;
    MsgLog().Trace("CPop3::WriteToFile. total bytes = %ld\n", static_cast<long>(total));
    return total;
}

int64_t CPop3::RetrieveStored(Pop3Command command, int32_t number, const char* traceName) {
    CMsgLog& log = MsgLog();
    log.Trace("CPop3::%s(%d). State = %d\n", traceName, number, TracedState());
    if (!InState(SessionState::Ready)) return -1;
    ForgetStoredMessage();
    int64_t result = -1;
    if (Execute(command, number) == 0) {
        // Private to the user and removed by the system when it is closed.
        std::FILE* file = std::tmpfile();
        if (file == nullptr) {
            SetLastMsg(MsgCode::E1202, P_tmpdir);
            if (EntryOf(command).multiLine) DropAnswer();
        } else {
            int64_t written = WriteToFile(file, command == Pop3Command::Retr ? number : 0);
            if (std::fflush(file) != 0) written = -1;
            if (written > 0) {
                AdoptMailFile(file, written);
                ScanMail();
                result = StoredSize();
            } else {
                // A failed retrieval leaves no stored message: what arrived of it is dropped.
                std::fclose(file);
            }
        }
    }
    log.Trace("CPop3::%s. rc = %ld\n", traceName, static_cast<long>(result));
    return result;
}

int64_t CPop3::RetrMail(int32_t number) {
    return RetrieveStored(Pop3Command::Retr, number, "RetrMail");
}

int64_t CPop3::MailTop(int32_t number) {
    return RetrieveStored(Pop3Command::Top, number, "MailTop");
}

int64_t CPop3::RetrIntoFile(int32_t number, std::string_view fileName, int16_t replace) {
    CMsgLog& log = MsgLog();
    const std::string name(fileName);
    log.Trace("CPop3::RetrIntoFile(%d) %s\n", number, name.c_str());
    // Outside the ready state nothing is recorded, asked or written.
    if (m_state != SessionState::Ready) return -1;
    Close();
    int64_t result = -1;
    // Any non-zero flag replaces; otherwise only an existing file needs the user's Yes.
    bool write = replace != 0 || !NameExists(name) || AskYesNo("File Exists", "Replace " + name);
    if (write && Execute(Pop3Command::Retr, number) == 0) {
        // A link planted at the name is replaced, never written through.
        const int fd = OpenForWriting(name.c_str());
        if (fd < 0) {
            SetLastMsg(MsgCode::E1202, name);
            DropAnswer(); // the message must not be taken for the next reply
        } else {
            result = WriteAnswer(fd, nullptr, number);
            if (::close(fd) != 0) result = -1; // the last bytes did not reach the file
        }
    }
    log.Trace("Total bytes = %ld\n", static_cast<long>(result));
    return result;
}

} // namespace vellum
