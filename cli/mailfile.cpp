// SPDX-License-Identifier: MIT
// vellum parts, extract and show: a stored mail file read through the library's reader.
#include "args.h"
#include "commands.h"
#include "common.h"
#include "part_tree.h"
#include "safe_name.h"

#include "vellum16.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellum::cli {
namespace {

using PartGetter = int32_t (*)(int32_t, int32_t, char*, int32_t, int32_t);
using FieldGetter = int32_t (*)(int32_t, char*, int32_t, int32_t);

// A text the library copies out, whole however long it is.
template <class Copy> std::string CopiedOut(Copy&& copy) {
    // The vector starts out filled with zeros, so a copy that writes nothing gives an empty
    // string.
    std::vector<char> buffer(1024);
    for (;;) {
        // The callers' lambdas pass offset 0, so each round copies the text again from its start
        // into the larger buffer instead of appending a piece.
        const int32_t left = copy(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (left <= 0) return buffer.data();
        // Grows by what did not fit and one more byte for the terminator: with 500 left after the
        // first round, 1024 becomes 1525.
        buffer.resize(buffer.size() + static_cast<std::size_t>(left) + 1);
    }
}

// The mail file opened in a session of its own, ended with the object.
class MailFile {
  public:
    explicit MailFile(const std::string& path) : m_handle(POP3_NEWHANDLE()) {
        if (m_handle <= 0) FailWithLastMessage("new session");
        if (POP3_OPENMAILFILE(m_handle, path.c_str()) != 0) {
            // Fetched before POP3_QUIT, so that the reason is the one of the failed open and not
            // of a later call.
            std::string reason = LastMessage();
            // A constructor that throws gets no destructor call, so the session has to be ended
            // here.
            POP3_QUIT(m_handle);
            throw Failure("cannot read " + path + (reason.empty() ? "" : ": " + Printable(reason)));
        }
    }
    ~MailFile() { POP3_QUIT(m_handle); }
    // A copy would end the same session a second time.
    MailFile(const MailFile&) = delete;
    MailFile& operator=(const MailFile&) = delete;

    int32_t Handle() const { return m_handle; }
    // Parts are numbered from 1 up to this count. ReadLeafParts changes what counts as a part, so
    // a count taken before it no longer fits.
    int32_t Parts() const { return POP3_GETATTACHCOUNT(m_handle); }
    std::string Type(int32_t part) const { return PartText(POP3_GETATTACHEDTYPE, part); }
    // The name parameter, else the disposition's file name.
    std::string Name(int32_t part) const {
        // PartText turns a negative result into an empty text, so a failed look-up also goes on to
        // the disposition's file name.
        std::string name = PartText(POP3_GETATTACHEDNAME, part);
        return name.empty() ? PartText(POP3_GETDISPOSITIONFNAME, part) : name;
    }
    // The part's decoded size, read through.
    int64_t DecodedSize(int32_t part) const {
        // A part that cannot be opened has the size -1, which RunParts prints as it is; the
        // listing goes on with the next part.
        if (POP3_OPENATTACHED(m_handle, part) != 0) return -1;
        std::vector<char> block(32768);
        int64_t total = 0;
        for (;;) {
            const int32_t n = POP3_READATTACHED(m_handle, block.data(), 32768);
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
    std::string Field(FieldGetter get) const {
        return CopiedOut([&](char* buffer, int32_t size) {
            const int32_t left = get(m_handle, buffer, size, 0);
            // A negative result becomes 0, which ends CopiedOut's loop with whatever the buffer
            // holds.
            return left < 0 ? 0 : left;
        });
    }

  private:
    std::string PartText(PartGetter get, int32_t part) const {
        return CopiedOut([&](char* buffer, int32_t size) {
            const int32_t left = get(m_handle, part, buffer, size, 0);
            return left < 0 ? 0 : left;
        });
    }

    int32_t m_handle;
};

// Checks only that there is a first word. Parts and show have already insisted on exactly one;
// extract lets part numbers follow it.
std::string OnlyFile(const Args& args, const char* command) {
    if (args.Words().empty()) throw UsageError(std::string(command) + " needs a mail FILE");
    return args.Words().front();
}

constexpr OptionRule kPartsOptions[] = {{"tree", 0, false, false}};

} // namespace

int RunParts(std::span<const std::string> words) {
    const Args args(words, kPartsOptions);
    if (args.Words().size() != 1) throw UsageError("parts takes one mail FILE");
    MailFile mail(OnlyFile(args, "parts"));
    // Has to come before the count and the names are read, since it changes both the numbering and
    // the names.
    if (args.Has("tree")) ReadLeafParts(mail.Handle());
    const int32_t parts = mail.Parts();
    for (int32_t part = 1; part <= parts; ++part) {
        const std::string name = mail.Name(part);
        WriteOut(std::to_string(part) + "\t" + Printable(mail.Type(part)) + "\t" +
                 (name.empty() ? "-" : Printable(name)) + "\t" +
                 std::to_string(mail.DecodedSize(part)) + "\n");
    }
    return kSuccess;
}

namespace {

constexpr OptionRule kExtractOptions[] = {{"dir", 'd', true, false}, {"force", 0, false, false}};

// DIR and any missing folders above it.
void MakeFolder(const std::string& dir) {
    std::string path;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // The search starts one past the last slash, so "a/b/c" gives "a", "a/b" and, with npos,
        // the whole path. Starting at 1 also passes over the slash of an absolute path.
        at = dir.find('/', at + 1);
        path = dir.substr(0, at);
        if (path.empty() || path == "/") continue;
        // A folder that is already there is fine. EEXIST also comes for a plain file of that name,
        // which the stat after the loop catches for the last component.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure("cannot make the folder " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure(dir + " is not a folder");
}

} // namespace

// Checks the part numbers before making the folder, so a wrong number leaves nothing behind. After
// that one part's failure does not stop the others; it only turns the exit status into 1.
int RunExtract(std::span<const std::string> words) {
    const Args args(words, kExtractOptions);
    const std::string file = OnlyFile(args, "extract");
    MailFile mail(file);
    const int32_t parts = mail.Parts();
    std::vector<int32_t> chosen;
    for (std::size_t i = 1; i < args.Words().size(); ++i) {
        // The upper bound makes the later cast to int32_t lossless. The mail's own count is
        // checked separately, to tell the user how many parts there are.
        const long part = ParseNumber(args.Words()[i], 1, INT32_MAX, "part");
        if (part > parts)
            throw UsageError("part " + args.Words()[i] + ": " + file + " has " +
                             std::to_string(parts) + " part" + (parts == 1 ? "" : "s"));
        chosen.push_back(static_cast<int32_t>(part));
    }
    // Without numbers the named parts are taken. When there are none, the folder is still made and
    // the command succeeds without output.
    if (chosen.empty())
        for (int32_t part = 1; part <= parts; ++part)
            if (!mail.Name(part).empty()) chosen.push_back(part);
    const std::string dir = args.Value("dir", ".");
    MakeFolder(dir);
    const bool force = args.Has("force");
    // The names given out in this run, so that UniqueName can tell apart two parts with the same
    // name even with --force.
    std::set<std::string> taken;
    int status = kSuccess;
    for (int32_t part : chosen) {
        const std::string name = UniqueName(SafeName(mail.Name(part), part), taken);
        taken.insert(name);
        // dir cannot be empty here, as MakeFolder fails on an empty path, so back() is valid. Both
        // "out" and "out/" lead to "out/a.txt".
        const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
        struct stat info {};
        // lstat looks at the link itself, so a symbolic link that points nowhere still counts as
        // an existing file.
        if (!force && ::lstat(path.c_str(), &info) == 0) {
            std::fprintf(stderr, "vellum extract: %s exists (--force replaces it)\n",
                         Printable(path).c_str());
            status = kFailure;
            continue;
        }
        if (POP3_SAVEATTACHEDTO(mail.Handle(), part, path.c_str(), force ? 1 : 0) != 0) {
            std::fprintf(stderr, "vellum extract: part %d to %s: %s\n", part,
                         Printable(path).c_str(), Printable(LastMessage()).c_str());
            status = kFailure;
            continue;
        }
        WriteOut(Printable(path) + "\n");
    }
    return status;
}

int RunShow(std::span<const std::string> words) {
    const Args args(words, {});
    if (args.Words().size() != 1) throw UsageError("show takes one mail FILE");
    MailFile mail(OnlyFile(args, "show"));
    const struct {
        const char* label;
        FieldGetter get;
    } fields[] = {
        {"From", POP3_GETMAILFROM}, {"To", POP3_GETMAILTO},           {"Cc", POP3_GETMAILCC},
        {"Date", POP3_GETMAILDATE}, {"Subject", POP3_GETMAILSUBJECT},
    };
    // Gathered first and written in one go; a field without a value gets no line.
    std::string out;
    for (const auto& field : fields) {
        const std::string value = mail.Field(field.get);
        if (!value.empty()) out += std::string(field.label) + ": " + Printable(value) + "\n";
    }
    out += "\n";
    WriteOut(out);
    // A mail without a readable text part is no failure: the header fields are already out.
    if (POP3_OPENREADBODYTEXT(mail.Handle()) != 0) return kSuccess;
    std::vector<char> block(32768);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Starts as a line end, so that an empty body gets no extra one.
    char last = '\n';
    for (;;) {
        const int32_t n = POP3_READBODYTEXT(mail.Handle(), block.data(), 32768);
        if (n <= 0) break;
        std::string text;
        for (int32_t i = 0; i < n; ++i)
            if (block[i] != '\r') text += block[i];
        // Bytes from the mail must not steer the terminal.
        WriteOut(terminal ? Printable(text, true) : text);
        // A block of nothing but CRs leaves the text empty, and back() on an empty string is
        // undefined.
        if (!text.empty()) last = text.back();
    }
    // The text may end without a line end (before a part delimiter): the output does not.
    if (last != '\n') WriteOut("\n");
    return kSuccess;
}

} // namespace vellum::cli
