// SPDX-License-Identifier: MIT
// vellum pop3: one command on a mailbox, in one session (log-in, the command, QUIT).
#include "args.h"
#include "commands.h"
#include "common.h"
#include "progress_bar.h"
#include "secret.h"
#include "secure_login.h"

#include "vellum16.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vellum::cli {
namespace {

// A 0 in place of the letter means there is only the long form. Which options are required or go
// together is checked in RunPop3, not here.
constexpr OptionRule kOptions[] = {
    {"server", 0, true, false},   {"security", 0, true, false},      {"user", 0, true, false},
    {"auth", 0, true, false},     {"password-file", 0, true, false}, {"ca-file", 0, true, false},
    {"timeout", 0, true, false},  {"trace", 0, true, false},         {"output", 'o', true, false},
    {"quiet", 'q', false, false},
};

struct Action {
    const char* name;
    bool takesNumber;
    // Has a meaning only when takesNumber is set: list works with or without a number.
    bool numberOptional;
};

// Run compares these names again, so a new command needs a row here, a branch there and a place in
// RunPop3's message that lists the commands.
constexpr Action kActions[] = {
    {"stat", false, false}, {"list", true, true},    {"get", true, false},
    {"top", true, false},   {"delete", true, false}, {"last", false, false},
};

// Matches exactly and in lower case. RunPop3 calls it before it asks for the password or opens a
// session, so a wrong value costs no connection.
std::string Mechanism(const std::string& auth) {
    if (auth == "user") return "USER";
    if (auth == "apop") return "APOP";
    if (auth == "plain") return "PLAIN";
    if (auth == "xoauth2") return "XOAUTH2";
    throw UsageError("--auth " + auth + ": user, apop, plain or xoauth2");
}

// The session's reply text (the status line and what came with it).
std::string Reply(int32_t handle) {
    std::vector<char> buffer(4096);
    POP3_GETREPLY(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
    return buffer.data();
}

// The listing's lines with LF ends.
std::string Results(int32_t handle) {
    const int32_t size = POP3_RESULTSSIZE(handle);
    if (size <= 0) return {};
    // One byte more than the reported size, for the terminator that the loop below stops at.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    POP3_GETRESULTS(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
    std::string text;
    for (const char* p = buffer.data(); *p != '\0'; ++p)
        if (*p != '\r') text += *p;
    return Printable(text, true);
}

// A private folder for a message on its way to standard output, gone with the object.
class TemporaryFile {
  public:
    TemporaryFile() {
        // An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vellum-XXXXXX";
        // mkdtemp writes the final name over the six X characters, so it needs the string's own
        // buffer. The folder it makes is open to its owner only.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw Failure("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        m_dir = pattern;
        // Only the path is settled here; the file appears when the library writes the message.
        m_path = m_dir + "/message";
    }
    // The file goes first, because rmdir removes only an empty folder. Results are ignored: after
    // a failed retrieval there may be no file to remove.
    ~TemporaryFile() {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_dir;
    std::string m_path;
};

void CopyToStandardOutput(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        // A signal may interrupt the read before any byte has arrived; that is neither an error
        // nor the end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WriteOut(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
}

// The message goes to a file in both cases. Standard output gets it only after the retrieval has
// succeeded, so a failed get leaves no half message there.
void Get(int32_t handle, int32_t number, const Args& args) {
    const bool toFile = args.Has("output");
    // Made only without -o, and declared outside the block below so that the folder lasts until
    // the copy is done.
    std::optional<TemporaryFile> temporary;
    if (!toFile) temporary.emplace();
    const std::string target = toFile ? args.Value("output") : temporary->Path();
    {
        // The inner block ends the bar, and with it the bar's line on standard error, before the
        // message is written out.
        ProgressBar bar("receiving", args.Has("quiet"));
        // The bar's total, when the server's +OK line leaves it out.
        if (bar.Shown()) POP3_GETMAILSIZE(handle, number);
        if (POP3_RETRIEVEINTOFILE(handle, number, target.c_str(), 1) < 0)
            FailWithLastMessage("get " + std::to_string(number));
    }
    if (!toFile) {
        std::fflush(stdout);
        CopyToStandardOutput(target);
    }
}

void Top(int32_t handle, int32_t number) {
    if (POP3_QUICKSCANMAIL(handle, number) < 0)
        FailWithLastMessage("top " + std::to_string(number));
    std::vector<char> buffer(1 << 16);
    // The offset moves on by the bytes that really came, not by what is left: after a piece of
    // 60000 bytes the next call starts at 60000.
    for (int32_t offset = 0;;) {
        const int32_t left =
            POP3_GETMAILHEADER(handle, buffer.data(), static_cast<int32_t>(buffer.size()), offset);
        if (left < 0) FailWithLastMessage("top " + std::to_string(number));
        const std::size_t piece = std::strlen(buffer.data());
        WriteOut(Printable(std::string_view(buffer.data(), piece), true));
        // The test for an empty piece keeps the loop from running forever if bytes are reported as
        // left but none are copied.
        if (left == 0 || piece == 0) break;
        offset += static_cast<int32_t>(piece);
    }
}

// A number of 0 means that none was given, since RunPop3 accepts only 1 and above. Replies and
// listings belong to the session's latest command, so they are read straight after it.
void Run(int32_t handle, const Action& action, int32_t number, const Args& args) {
    const std::string name = action.name;
    if (name == "stat") {
        const int32_t count = POP3_MAILSTATUS(handle);
        if (count < 0) FailWithLastMessage("stat");
        // "+OK COUNT OCTETS": the second number, as the server gave it.
        std::string reply = Reply(handle);
        long long octets = 0;
        // %*d skips the count without being counted as a result, so success is 1: "+OK 3 4200"
        // prints "3 4200". A reply in another form prints -1 for the octets.
        if (std::sscanf(reply.c_str(), "+OK %*d %lld", &octets) != 1) octets = -1;
        WriteOut(std::to_string(count) + " " + std::to_string(octets) + "\n");
    } else if (name == "list" && number == 0) {
        if (POP3_LISTMAILS(handle) < 0) FailWithLastMessage("list");
        WriteOut(Results(handle));
    } else if (name == "list") {
        const int32_t size = POP3_GETMAILSIZE(handle, number);
        if (size < 0) FailWithLastMessage("list " + std::to_string(number));
        WriteOut(std::to_string(number) + " " + std::to_string(size) + "\n");
    } else if (name == "get") {
        Get(handle, number, args);
    } else if (name == "top") {
        Top(handle, number);
    } else if (name == "delete") {
        if (POP3_DELETEMAIL(handle, number) != 0)
            FailWithLastMessage("delete " + std::to_string(number));
    } else if (name == "last") {
        const int32_t last = POP3_LASTMAILREAD(handle);
        if (last < 0) FailWithLastMessage("last");
        WriteOut(std::to_string(last) + "\n");
    }
}

} // namespace

// The command line is checked in full before the password is read, and the password is read before
// the session is made, so a usage error neither prompts nor connects.
int RunPop3(std::span<const std::string> words) {
    const Args args(words, kOptions);
    if (args.Words().empty()) throw UsageError("which command? stat, list, get, top, delete, last");
    const std::string& actionName = args.Words()[0];
    const Action* action = nullptr;
    for (const Action& candidate : kActions)
        if (actionName == candidate.name) action = &candidate;
    if (action == nullptr) throw UsageError("unknown command " + Printable(actionName));
    const std::size_t given = args.Words().size() - 1;
    // For stat only 0 numbers pass, for list 0 or 1, and for get, top and delete exactly 1.
    if (given > (action->takesNumber ? 1u : 0u) ||
        (action->takesNumber && !action->numberOptional && given == 0))
        throw UsageError(std::string(action->name) +
                         (action->takesNumber ? " takes one message number" : " takes no number"));
    const int32_t number =
        given == 1 ? static_cast<int32_t>(ParseNumber(args.Words()[1], 1, INT32_MAX, "message"))
                   : 0;
    if (args.Has("output") && actionName != "get") throw UsageError("-o goes with get");
    const Security security = ParseSecurity(args.Value("security", "plain"));
    if (security == Security::Ehlo) throw UsageError("--security ehlo is for SMTP");
    // A port in the text wins over the default. Starttls keeps 110 because it begins as a plain
    // connection; only tls from the start uses 995.
    const Server server = ParseServer(args.Has("server") ? args.Value("server")
                                                         : throw UsageError("--server is missing"),
                                      security == Security::Tls ? 995 : 110);
    if (!args.Has("user")) throw UsageError("--user is missing");
    const std::string user = args.Value("user");
    const std::string mechanism = Mechanism(args.Value("auth", "user"));
    // A plain session has no server certificate to check, so the option is refused rather than
    // ignored.
    if (args.Has("ca-file") && security == Security::Plain)
        throw UsageError("--ca-file goes with --security starttls or tls");

    Pop3SecureLogin login{server, security, mechanism, user, nullptr, args.Value("ca-file")};
    // Only USER over a plain connection takes the simple log-in call; apop without encryption goes
    // through SecurePop3Login as well.
    const bool secure = security != Security::Plain || mechanism != "USER";
    // Lives until the function returns, so the trace is still open when QUIT is sent.
    SessionSettings settings(args.Value("timeout"), args.Value("trace"));
    const Secret secret = ReadSecret(args.Value("password-file"),
                                     "Password for " + user + " at " + server.host + ": ");
    // login holds only a pointer, so secret has to outlive the log-in; both are locals of this
    // function.
    login.secret = &secret;

    // No object owns this handle, so both the failing and the normal path below end it with
    // POP3_QUIT.
    const int32_t handle = POP3_NEWHANDLE();
    if (handle <= 0) FailWithLastMessage("new session");
    try {
        if (secure) {
            SecurePop3Login(handle, login);
        } else if (POP3_LOGINPORT(handle, server.host.c_str(), server.port, user.c_str(),
                                  secret.c_str()) != 0) {
            FailWithLastMessage("log-in to " + server.host);
        }
        Run(handle, *action, number, args);
    } catch (...) {
        // Shortens the wait for QUIT, so that a server that has stopped answering does not hold up
        // the error message.
        POP3_SETTIMEOUT(handle, 1);
        POP3_QUIT(handle);
        // Passes on the same exception, so main still tells a Failure from other types; its text
        // was taken before QUIT.
        throw;
    }
    // A deletion is carried out only when the session ends with QUIT answered.
    if (POP3_QUIT(handle) != 0 && actionName == "delete") FailWithLastMessage("QUIT");
    return kSuccess;
}

} // namespace vellum::cli
