// SPDX-License-Identifier: MIT
// Starting and stopping the real mail servers through the scripts in tests/servers/, and
// reading back what they delivered.
#include "support/real_servers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs each server's start script, takes the port, PIDs and maildir from what the script printed
// and from its env file, and later undoes it all with the stop script or, failing that, with
// signals. Everything a server owns hangs on one temporary folder, which is passed to both
// scripts. Start() fills in the state that the message, log and setting readers use, and Stop()
// removes the folder, so logs must be read before stopping. The server classes at the end differ
// mainly in the environment they hand to the start script.
extern char** environ;

namespace vellum::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit status of a start script when the server cannot run on this machine at all.
constexpr int kExitUnavailable = 77;
// A start script bounds each of its own waits; this only guards against a script that hangs.
constexpr auto kScriptLimit = std::chrono::seconds(240);

// The environment variable wins when it is set and not empty, then the source folder given at
// build time. With neither the result is empty, which Start() reports as a failure.
std::string ServersDir() {
    if (const char* dir = std::getenv("VELLUM_SERVERS_DIR"); dir && *dir) return dir;
#ifdef VELLUM_SOURCE_DIR
    return std::string(VELLUM_SOURCE_DIR) + "/tests/servers";
#else
    return {};
#endif
}

struct ScriptResult {
    int exitCode = -1; // -1: did not run or did not end normally
    std::string out;
    std::string err;
};

// Marks a descriptor to be closed at exec, so that a program started from here does not inherit
// it.
void SetCloexec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Runs a script with stdin from /dev/null and both outputs captured. Nothing but 0, 1 and 2 is
// passed on: a server the script leaves running must not hold any descriptor of ours (a test
// runner waits for EOF on the test's output).
ScriptResult RunScript(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // exitCode stays -1 on each early return below, so callers tell "did not run" from a script's
    // own exit status and find the cause in err.
    ScriptResult result;
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    if (::pipe(errPipe) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    SetCloexec(outPipe[0]);
    SetCloexec(errPipe[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The file actions run in the order they are added: the pipe ends must become 1 and 2 before
    // everything from 3 up is closed, the original pipe ends included.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The test program may ignore or block signals (SIGPIPE above all); servers must not inherit
    // that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 makes the script the leader of a new process group whose number is its own PID. The
    // kill(-pid) further down relies on this to reach the script's children too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp, argv;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A copy, because argv needs pointers to writable characters and args is const. It must
    // outlive the spawn call.
    std::vector<std::string> argText = args;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        result.err = "cannot run " + args[0] + ": " + std::strerror(rc);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }

    // Reading ends when both pipes reach end of file, not when the script exits. A server left
    // running must therefore let go of the script's outputs, or this loop lasts until the
    // deadline.
    auto deadline = Clock::now() + kScriptLimit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Waits at most a second per round and never past the deadline: with 240000 ms left it
        // waits up to 1000 ms, with 300 ms left up to 300.
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive without POLLIN, so it leads to a read as well; that read
            // returns 0 at the end of the output.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll() skips entries with a negative descriptor, so the other pipe can go on
                // alone until open reaches 0.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // The whole group is killed, so that a child the script is waiting for goes with it. The
    // script itself is still reaped below.
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        result.err += "\n" + args[0] + " did not finish in time and was killed";
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a time-out or a death by signal exitCode stays -1, which Start() and Stop() both treat
    // as a failure.
    if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// VALUE of KEY=VALUE or KEY="VALUE" in a start script's env file or output.
std::string Value(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must stand at the start of the line: "TLS_PORT=995" does not answer a search for
        // PORT. The first matching line wins.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // Quotes are removed only as a pair, so "/tmp/x" in quotes gives /tmp/x; the size check
        // keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

RealServer::RealServer(std::string name, std::string logName)
    : m_name(std::move(name)), m_logName(std::move(logName)) {}

// Stop() needs only members of this base class, so it can run here after the derived part has been
// destroyed.
RealServer::~RealServer() {
    Stop();
}

// Leaves the object either running with port, PIDs and maildir all known, or not running with
// m_reason set. A start script that reports the server as unavailable is kept apart from a
// failure, so that tests can skip.
ServerStart RealServer::Start() {
    if (m_running) return ServerStart::kRunning;
    m_reason.clear();
    std::string scripts = ServersDir();
    std::string startScript = scripts + "/" + m_name + "-start";
    if (scripts.empty() || ::access(startScript.c_str(), X_OK) != 0) {
        m_reason = "server scripts not found (set VELLUM_SERVERS_DIR): " + startScript;
        return ServerStart::kFailed;
    }
    // The folder survives a start script that exits with an error, so LogTail() can still read its
    // log; the next Start() uses the same folder again.
    if (m_dir.empty()) {
        std::string pattern =
            (fs::temp_directory_path() / ("vellum-" + m_name + "-XXXXXX")).string();
        // mkdtemp() replaces the X's in place, so pattern holds the real path afterwards. It
        // creates the folder for its owner alone, hence the chmod below.
        if (!::mkdtemp(pattern.data())) {
            m_reason = "cannot create a temporary folder: " + std::string(std::strerror(errno));
            return ServerStart::kFailed;
        }
        // Servers started by root hand parts of their work to unprivileged users.
        ::chmod(pattern.c_str(), 0755);
        m_dir = pattern;
    }

    // Works on a copy, so repeated starts do not pile up entries in m_startEnv.
    std::vector<std::string> env = m_startEnv;
    env.push_back("VELLUM_SERVER_OWNER=" + std::to_string(::getpid()));
    ScriptResult run = RunScript({startScript, m_dir}, env);
    if (run.exitCode == kExitUnavailable) {
        m_reason = m_name + " unavailable: " + Trimmed(run.err);
        return ServerStart::kUnavailable;
    }
    if (run.exitCode != 0) {
        m_reason = m_name + "-start failed (exit " + std::to_string(run.exitCode) +
                   "): " + Trimmed(run.err);
        return ServerStart::kFailed;
    }

    // The facts come from two places: ports and PIDs from the script's output, the maildir from
    // the env file it left in the folder.
    std::string envFile = ReadAll(fs::path(m_dir) / (m_name + ".env"));
    long port = std::strtol(Value(run.out, "PORT").c_str(), nullptr, 10);
    std::istringstream pids(Value(run.out, "PIDS"));
    m_pids.clear();
    // PIDs are separated by blanks: "120 121" gives two entries, and reading stops at the first
    // text that is not a number.
    for (int pid; pids >> pid;)
        m_pids.push_back(pid);
    m_maildir = Value(envFile, "MAILDIR");
    // A missing PORT line reads as 0 and is refused here together with values that do not fit a
    // port.
    if (port <= 0 || port > 65535 || m_pids.empty() || m_maildir.empty()) {
        // Stop() also removes the folder with the log, so the script's output goes into the reason
        // first.
        m_reason = m_name + "-start gave no port, PID or maildir: " + run.out + run.err;
        m_running = true; // what did start must still be stopped
        Stop();
        return ServerStart::kFailed;
    }
    m_port = static_cast<uint16_t>(port);
    // Without a TLS_PORT line the value is empty and the port becomes 0.
    m_tlsPort = static_cast<uint16_t>(std::strtol(Value(run.out, "TLS_PORT").c_str(), nullptr, 10));
    m_envFile = envFile;
    m_running = true;
    return ServerStart::kRunning;
}

// Can be called at any time and more than once: each half runs only if there is something to stop
// or to remove.
void RealServer::Stop() {
    if (m_running) {
        ScriptResult run = RunScript({ServersDir() + "/" + m_name + "-stop", m_dir}, {});
        if (run.exitCode != 0) {
            // The script could not do it: stop the recorded processes ourselves.
            for (int pid : m_pids)
                ::kill(pid, SIGKILL);
        }
        m_running = false;
        m_pids.clear();
        m_port = 0;
        m_tlsPort = 0;
        m_envFile.clear();
    }
    // Outside the running branch, because a failed start can leave a folder without a running
    // server. Errors in removing it are ignored.
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        m_dir.clear();
    }
}

std::vector<std::string> RealServer::MessageFiles() const {
    struct Entry {
        fs::file_time_type time;
        std::string name;
    };
    std::vector<Entry> entries;
    if (m_maildir.empty()) return {};
    for (const char* sub : {"new", "cur"}) {
        std::error_code error;
        // With an error code instead of an exception, a folder that cannot be opened simply adds
        // no entries.
        for (const auto& item : fs::directory_iterator(fs::path(m_maildir) / sub, error)) {
            std::error_code itemError;
            if (!item.is_regular_file(itemError)) continue;
            auto time = fs::last_write_time(item.path(), itemError);
            entries.push_back({time, std::string(sub) + "/" + item.path().filename().string()});
        }
    }
    // Files with equal times are ordered by name. The first four characters, "new/" or "cur/", are
    // left out, so new/5.a comes before cur/5.b.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time != b.time) return a.time < b.time;
        return a.name.substr(4) < b.name.substr(4);
    });
    std::vector<std::string> names;
    for (auto& e : entries)
        names.push_back(e.name);
    return names;
}

std::vector<DeliveredMessage> RealServer::Messages(std::size_t count,
                                                   std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    std::vector<std::string> files = MessageFiles();
    // Looks again every 20 ms. Running out of time is no error: the caller gets what is there and
    // must check the number itself.
    while (files.size() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        files = MessageFiles();
    }
    std::vector<DeliveredMessage> messages;
    for (const auto& file : files) {
        DeliveredMessage message;
        message.name = file.substr(file.find('/') + 1);
        message.path = (fs::path(m_maildir) / file).string();
        message.bytes = ReadAll(message.path);
        // A POP3 server renames a message it has seen to NAME:2,FLAGS.
        std::string base = message.name.substr(0, message.name.find(':'));
        // For a file named 17.x:2,S the envelope is envelopes/17.x.json. A server that writes none
        // leaves the field empty.
        fs::path envelope = fs::path(m_maildir) / "envelopes" / (base + ".json");
        std::error_code error;
        if (fs::exists(envelope, error)) message.envelope = ReadAll(envelope);
        messages.push_back(std::move(message));
    }
    return messages;
}

std::string RealServer::LogTail(std::size_t maxBytes) const {
    if (m_dir.empty()) return {};
    std::string log = ReadAll(fs::path(m_dir) / m_logName);
    // Keeps the last maxBytes bytes, so the text may begin in the middle of a line.
    if (log.size() > maxBytes) log = log.substr(log.size() - maxBytes);
    return log;
}

// Answers from the copy made by Start(), which Stop() clears, so settings are available only while
// the server runs.
std::string RealServer::Setting(const std::string& key) const {
    return Value(m_envFile, key);
}

// The constructors only record environment entries; nothing runs until Start(). An empty argument
// adds no entry.
AiosmtpdServer::AiosmtpdServer(std::string tlsDir) : RealServer("aiosmtpd", "aiosmtpd.log") {
    if (!tlsDir.empty()) m_startEnv.push_back("VELLUM_TLS_DIR=" + tlsDir);
}

DovecotServer::DovecotServer(std::string maildirRoot, std::string tlsDir)
    : RealServer("dovecot", "dovecot.log") {
    if (!maildirRoot.empty()) m_startEnv.push_back("MAILDIR_ROOT=" + maildirRoot);
    if (!tlsDir.empty()) m_startEnv.push_back("VELLUM_TLS_DIR=" + tlsDir);
}

std::string DovecotServer::DropMessage(const std::string& bytes) {
    if (Maildir().empty()) return {};
    // Dovecot numbers new messages by the time in front of the name, then by the name itself.
    char name[96];
    // At time 1700000000 in process 42 the first message is 1700000000.P42Q000001.vellum. The zero
    // padding makes name order follow drop order, as Q000009 sorts before Q000010.
    std::snprintf(name, sizeof name, "%010lld.P%dQ%06u.vellum",
                  static_cast<long long>(std::time(nullptr)), static_cast<int>(::getpid()),
                  ++m_dropped);
    // The message is written under tmp/ and then renamed within the same maildir, so the server
    // never finds a half-written file in new/.
    fs::path temporary = fs::path(Maildir()) / "tmp" / name;
    fs::path final = fs::path(Maildir()) / "new" / name;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    ::fchmod(fd, 0644); // whatever the umask: the server may read mail as another user
    std::size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from where the last call
    // stopped.
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    bool written = done == bytes.size();
    // A write error may show up only at close, so its result counts before the file is moved into
    // place.
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporary.c_str(), final.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return {};
    }
    return final.string();
}

// The socket path comes from Setting("AUTH_SOCKET") of a DovecotServer, which is empty until that
// server has started; so it has to be started before this object is made.
PostfixServer::PostfixServer(std::string tlsDir, std::string saslSocket)
    : RealServer("postfix", "maillog") {
    if (!tlsDir.empty()) m_startEnv.push_back("VELLUM_TLS_DIR=" + tlsDir);
    if (!saslSocket.empty()) m_startEnv.push_back("VELLUM_SASL_SOCKET=" + saslSocket);
}

} // namespace vellum::test
