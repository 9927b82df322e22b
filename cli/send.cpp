// SPDX-License-Identifier: MIT
// vellum send: one composed mail through the library's composer (MIME header, text part,
// Base64 attachments), with the envelope sender taken from --from.
#include "args.h"
#include "commands.h"
#include "common.h"
#include "progress_bar.h"
#include "secret.h"
#include "secure_login.h"

#include "vellum16.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sys/stat.h>

namespace vellum::cli {
namespace {

// Sends one mail over a single SMTP session. RunSend first turns the options into an envelope, a
// body and a list of attachments, and throws on bad input while nothing is connected yet. Only
// then does it ask for a password, if a user was given, and log in, either directly or through the
// secure adapter. The remaining library calls build up state in the session behind the handle, and
// the body call at the end transmits the message. Failures travel as exceptions, and once logged
// in the session is closed before they leave.
constexpr OptionRule kOptions[] = {
    {"server", 0, true, false},  {"security", 0, true, false},
    {"user", 0, true, false},    {"from", 0, true, false},
    {"name", 0, true, false},    {"to", 0, true, true},
    {"cc", 0, true, true},       {"bcc", 0, true, true},
    {"subject", 0, true, false}, {"body", 0, true, false},
    {"attach", 0, true, true},   {"domain", 0, true, false},
    {"date", 0, true, false},    {"password-file", 0, true, false},
    {"ca-file", 0, true, false}, {"timeout", 0, true, false},
    {"trace", 0, true, false},   {"quiet", 'q', false, false},
};

std::string Required(const Args& args, const std::string& name) {
    if (!args.Has(name)) throw UsageError("--" + name + " is missing");
    return args.Value(name);
}

// Repeated options and comma lists alike: "--to a --to b" is "--to a,b".
std::string Joined(const Args& args, const std::string& name) {
    std::string list;
    for (const std::string& value : args.Values(name))
        list += (list.empty() ? "" : ",") + value;
    return list;
}

struct Address {
    std::string user;
    std::string domain;
};

Address ParseFrom(const std::string& text) {
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size() ||
        text.find_first_of(" \t\r\n<>,\"") != std::string::npos)
        throw UsageError("--from " + Printable(text) + ": an address user@domain");
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string ReadBody(const std::string& source) {
    std::string body;
    if (source == "-") {
        body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) throw Failure("cannot read the body from standard input");
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in) throw Failure("cannot read the body " + source + ": " + std::strerror(errno));
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw Failure("cannot read the body " + source);
    }
    // The library takes the body as a zero-terminated text.
    if (body.find('\0') != std::string::npos)
        throw Failure("the body has NUL bytes; send such a file with --attach");
    return body;
}

// Ignores case, so "NOTES.TXT" counts. The cast to unsigned char is needed because tolower is
// undefined for negative char values other than EOF.
bool EndsWithTxt(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".txt";
}

// Takes any non-zero result as a failure, not just -1. No other library call may come between the
// failing one and this check, since it could empty the last message that explains the failure.
void Check(int32_t result, const std::string& what) {
    if (result != 0) FailWithLastMessage(what);
}

} // namespace

int RunSend(std::span<const std::string> words) {
    const Args args(words, kOptions);
    if (!args.Words().empty()) throw UsageError("unexpected " + Printable(args.Words().front()));
    const Security security = ParseSecurity(args.Value("security", "plain"));
    // The port handed over follows the security mode: 465 for TLS, 587 for STARTTLS, 25 for plain
    // and EHLO.
    const Server server =
        ParseServer(Required(args, "server"), security == Security::Tls        ? 465
                                              : security == Security::StartTls ? 587
                                                                               : 25);
    const std::string from = Required(args, "from");
    const Address sender = ParseFrom(from);
    const std::string to = Joined(args, "to");
    if (to.empty()) throw UsageError("--to is missing");
    const std::string subject = Required(args, "subject");
    // This is the name announced in HELO or EHLO; without --domain it is the part of --from after
    // the "@".
    const std::string domain = args.Value("domain", sender.domain);
    if (args.Has("ca-file") && security != Security::StartTls && security != Security::Tls)
        throw UsageError("--ca-file goes with --security starttls or tls");
    // A plain session greets with HELO, and SMTP_AUTH needs one made with EHLO.
    if (args.Has("user") && security == Security::Plain)
        throw UsageError("--user goes with --security ehlo, starttls or tls");
    const std::vector<std::string> attachments = args.Values("attach");
    // Everything that can be checked before connecting is.
    for (const std::string& path : attachments) {
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (::stat(path.c_str(), &info) != 0)
            throw Failure("cannot attach " + path + ": " + std::strerror(errno));
        if (!S_ISREG(info.st_mode)) throw Failure("cannot attach " + path + ": not a regular file");
    }
    const std::string body = args.Has("body") ? ReadBody(args.Value("body")) : std::string();

    SessionSettings settings(args.Value("timeout"), args.Value("trace"));
    const bool secure = security != Security::Plain || args.Has("user");
    // The values are matched to the struct's fields by position, so their order must follow
    // SmtpSecureLogin.
    SmtpSecureLogin login{server,
                          security,
                          args.Value("name"),
                          sender.user,
                          domain,
                          args.Value("user"),
                          nullptr,
                          args.Value("ca-file")};
    // Declared outside the if because login.secret points into it until the log-in is done; its
    // bytes are wiped when RunSend ends.
    std::optional<Secret> secret;
    if (args.Has("user")) {
        secret.emplace(
            ReadSecret(args.Value("password-file"),
                       "Password for " + args.Value("user") + " at " + server.host + ": "));
        login.secret = &*secret;
    }

    int32_t handle = -1;
    if (secure) {
        handle = SecureSmtpLogin(login);
    } else {
        handle = SMTP_LOGINMAILPORT(server.host.c_str(), server.port, args.Value("name").c_str(),
                                    sender.user.c_str(), domain.c_str());
        if (handle <= 0) FailWithLastMessage("log-in to " + server.host);
    }
    try {
        // Must precede SMTP_INITMAIL, which sends this sender in MAIL FROM. The library uses the
        // text exactly as given, so the angle brackets are added here.
        Check(SMTP_SETFROMADDR(handle, ("<" + from + ">").c_str()), "--from");
        Check(SMTP_INITMAIL(handle), "MAIL FROM");
        Check(SMTP_TO(handle, to.c_str()), "--to");
        const std::string cc = Joined(args, "cc");
        if (!cc.empty()) Check(SMTP_CC(handle, cc.c_str()), "--cc");
        const std::string bcc = Joined(args, "bcc");
        if (!bcc.empty()) Check(SMTP_BCC(handle, bcc.c_str()), "--bcc");
        Check(SMTP_SUBJECT(handle, subject.c_str()), "--subject");
        if (args.Has("date")) Check(SMTP_DATE(handle, args.Value("date").c_str()), "--date");
        for (const std::string& path : attachments) {
            // The library's own choice for SMTP_SENDMAIL's list: .txt is text, the rest binary.
            const bool text = EndsWithTxt(path);
            // The last argument asks for Base64, which type 1 gets anyway but type 0 would not.
            Check(SMTP_ADDATTACHFILE(handle, path.c_str(), text ? 0 : 1,
                                     text ? "plain" : "octet-stream", 1),
                  "--attach " + path);
        }
        // Lives only to the end of the try block, so the progress hook is gone before QUIT, also
        // when sending throws.
        ProgressBar bar("sending", args.Has("quiet"));
        // Transmits header, body and the files added above, so attachments have to be registered
        // before it.
        Check(SMTP_MAILBODYTEXT(handle, body.c_str()), "sending");
    } catch (...) {
        // Limits the wait for the QUIT reply to one second, so a silent server cannot hold up the
        // error. The exception was built before these calls, which may replace the last message.
        SMTP_SETTIMEOUT(handle, 1);
        SMTP_QUIT(handle);
        throw;
    }
    // The result is ignored because the server has already accepted the mail; a failed QUIT does
    // not make the command fail.
    SMTP_QUIT(handle);
    return kSuccess;
}

} // namespace vellum::cli
