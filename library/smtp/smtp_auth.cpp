// SPDX-License-Identifier: MIT
// SMTP AUTH with PLAIN, LOGIN or XOAUTH2. The responses carry the secret, so they are sent with a
// masked text for the trace and the messages, and overwritten once sent.
#include "core/msglog.h"
#include "core/text.h"
#include "smtp/smtp_session.h"

namespace vellum {
namespace {

// What the trace and the messages show of a response that carries the secret.
constexpr std::string_view kMasked = "xxxx";

// The responses and commands that hold a secret, wiped however the exchange ends.
struct Secrets {
    std::string response;
    std::string encoded;
    std::string command;
    ~Secrets() {
        Wipe(response);
        Wipe(encoded);
        Wipe(command);
    }
    // prefix, the Base64 form of the response and CR LF, made without a copy left behind.
    const std::string& Command(std::string_view prefix) {
        encoded = Base64Text(response);
        command.reserve(prefix.size() + encoded.size() + 2);
        command.append(prefix).append(encoded).append("\r\n");
        return command;
    }
};

} // namespace

int16_t CSmtp::Authenticate(std::string_view mechanism, std::string_view user,
                            std::string_view secret) {
    CMsgLog& log = MsgLog();
    std::string chosen = UpperCase(Trim(mechanism));
    log.Trace("CSmtp::Authenticate %s\n", chosen.c_str());
    if (!InState(SessionState::Ready)) return -1;
    if (!m_features.Extended() || !m_features.Has("AUTH")) {
        SetLastMsg(MsgCode::E2111, "AUTH");
        return -1;
    }
    // Our preference, whatever order the server lists them in.
    if (chosen.empty()) chosen = m_features.Offers("AUTH", "PLAIN") ? "PLAIN" : "LOGIN";
    if (chosen != "PLAIN" && chosen != "LOGIN" && chosen != "XOAUTH2") {
        SetLastMsg(MsgCode::S2002, chosen);
        return -1;
    }
    if (!m_features.Offers("AUTH", chosen)) {
        SetLastMsg(MsgCode::E2111, chosen);
        return -1;
    }
    // XOAUTH2 separates its fields with ^A: neither text may add a field of its own.
    if (chosen == "XOAUTH2" && (user.find('\x01') != std::string_view::npos ||
                                secret.find('\x01') != std::string_view::npos)) {
        SetLastMsg(MsgCode::E2108, "XOAUTH2");
        return -1;
    }

    Secrets held;
    int16_t reply;
    if (chosen == "PLAIN") {
        held.response.reserve(user.size() + secret.size() + 2);
        held.response.append(1, '\0').append(user).append(1, '\0').append(secret);
        reply = CommandShown(held.Command("AUTH PLAIN "), "AUTH PLAIN xxxx");
        // A server that wants the response on its own line after all: cancelled, a refusal.
        if (reply == 3) reply = Command("*\r\n");
    } else if (chosen == "LOGIN") {
        reply = Command("AUTH LOGIN\r\n");
        if (reply == 3) reply = Command(Base64Text(user) + "\r\n");
        if (reply == 3) {
            held.response.assign(secret);
            reply = CommandShown(held.Command(""), kMasked);
        }
    } else {
        held.response.reserve(user.size() + secret.size() + 24);
        held.response.append("user=")
            .append(user)
            .append("\x01"
                    "auth=Bearer ")
            .append(secret);
        held.response.append("\x01\x01");
        reply = CommandShown(held.Command("AUTH XOAUTH2 "), "AUTH XOAUTH2 xxxx");
        // A refused token comes as a challenge with the error; the empty response ends it.
        if (reply == 3) reply = Command("\r\n");
    }
    if (reply == 2) {
        log.Trace("CSmtp::Authenticated\n");
        return 0;
    }
    SetLastMsg(MsgCode::E2112, std::string_view(m_reply).substr(m_replyStart));
    return -1;
}

} // namespace vellum
