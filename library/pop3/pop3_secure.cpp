// SPDX-License-Identifier: MIT
// The secure log-in of a POP3 session (STLS or TLS from the first byte; USER/PASS, APOP, AUTH
// PLAIN or XOAUTH2 with an initial response) and CAPA.
#include "core/copyout.h"
#include "core/msglog.h"
#include "core/text.h"
#include "net/openssl_api.h"
#include "net/xsoc.h"
#include "pop3/pop3_session.h"

namespace vellum {
namespace {

// The time stamp of a greeting ("<1896.697170952@dbc.mtview.ca.us>"), or an empty text.
std::string_view TimeStamp(std::string_view greeting) {
    std::size_t open = greeting.find('<');
    if (open == std::string_view::npos) return {};
    std::size_t close = greeting.find('>', open);
    if (close == std::string_view::npos) return {};
    std::string_view stamp = greeting.substr(open, close - open + 1);
    // RFC 1939: msg-id form, which has an "@" and no blank.
    if (stamp.find('@') == std::string_view::npos || stamp.find(' ') != std::string_view::npos)
        return {};
    return stamp;
}

// MD5 of the time stamp and the secret in lower-case hex (RFC 1939), or empty on failure (OpenSSL
// cannot be loaded, say).
std::string ApopDigest(std::string_view stamp, std::string_view secret) {
    const net::OpenSslApi* ssl = net::OpenSsl();
    if (ssl == nullptr) return {};
    std::string joined;
    joined.reserve(stamp.size() + secret.size());
    joined.append(stamp).append(secret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = ssl->EVP_Digest(joined.data(), joined.size(), digest, &length, ssl->EVP_md5(),
                                      nullptr) == 1;
    Wipe(joined);
    if (!done) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

bool IsContinuation(std::string_view line) {
    return line.starts_with("+ ") || line == "+\r\n";
}

} // namespace

int16_t CPop3::LoginSecure(const char* host, uint16_t port, Security security,
                           std::string_view mechanism, std::string_view user,
                           std::string_view secret) {
    CMsgLog& log = MsgLog();
    const char* hostName = host ? host : "";
    std::string chosen = UpperCase(Trim(mechanism));
    if (chosen.empty()) chosen = "USER";
    log.Trace("CPop3: Connecting to %s, security %d, %s\n", hostName, static_cast<int>(security),
              chosen.c_str());
    // As the plain log-in: an old connection is dropped without QUIT.
    if (m_soc != -1 || m_connected != 0) Disconnect();
    FlushInBuffer();
    if (chosen != "USER" && chosen != "APOP" && chosen != "PLAIN" && chosen != "XOAUTH2") {
        SetLastMsg(MsgCode::S2002, chosen);
        return -1;
    }
    int16_t result = -1;
    if (OpenConnection(hostName, port, security)) {
        // The time stamp comes with the greeting, before any STLS.
        const std::string stamp(TimeStamp(m_replyLine));
        if (chosen == "APOP" && stamp.empty()) {
            SetLastMsg(MsgCode::E2111, "APOP");
        } else if (security == Security::StartTls &&
                   Command(CommandText(Pop3Command::Stls, 0)) != 2) {
            SetLastMsg(MsgCode::E2111, "STLS");
        } else if (security == Security::StartTls && !SecureConnection(hostName)) {
            // E2110 is recorded
        } else if (Authenticate(chosen, user, secret, stamp)) {
            result = 0;
            SetState(SessionState::Ready);
            log.Trace("CPop3: Connected\n");
        }
    }
    if (result == -1) Disconnect();
    return result;
}

bool CPop3::Authenticate(const std::string& mechanism, std::string_view user,
                         std::string_view secret, std::string_view stamp) {
    struct Held {
        std::string response, encoded, command;
        ~Held() {
            Wipe(response);
            Wipe(encoded);
            Wipe(command);
        }
    } held;
    int16_t reply;
    if (mechanism == "USER") {
        reply = Command(CommandText(Pop3Command::User, user));
        if (reply == 2) {
            held.command = CommandText(Pop3Command::Pass, secret);
            reply = Command(held.command); // PASS is masked by Command itself
        }
    } else if (mechanism == "APOP") {
        held.encoded = ApopDigest(stamp, secret);
        held.command.append("APOP ").append(user).append(" ").append(held.encoded).append("\r\n");
        reply = CommandShown(held.command, "APOP " + std::string(user) + " xxxx");
    } else {
        // RFC 5034: the initial response goes with the command.
        if (mechanism == "PLAIN") {
            held.response.append(1, '\0').append(user).append(1, '\0').append(secret);
        } else {
            if (user.find('\x01') != std::string_view::npos ||
                secret.find('\x01') != std::string_view::npos) {
                SetLastMsg(MsgCode::E2108, "XOAUTH2");
                return false;
            }
            held.response.append("user=").append(user).append("\x01"
                                                              "auth=Bearer ");
            held.response.append(secret).append("\x01\x01");
        }
        held.encoded = Base64Text(held.response);
        held.command.reserve(held.encoded.size() + mechanism.size() + 8);
        held.command.append("AUTH ").append(mechanism).append(" ").append(held.encoded);
        held.command.append("\r\n");
        reply = CommandShown(held.command, "AUTH " + mechanism + " xxxx");
        // A challenge after the initial response (the error of a refused token, or a server that
        // wants more): cancelled, so the refusal follows.
        if (reply != 2 && IsContinuation(m_replyLine))
            reply = Command(mechanism == "XOAUTH2" ? "\r\n" : "*\r\n");
    }
    if (reply == 2) return true;
    SetLastMsg(MsgCode::E2112, m_replyLine);
    return false;
}

int32_t CPop3::Capabilities(char* buffer, int32_t size) {
    int32_t lines = Execute(Pop3Command::Capa) == 0 ? RetrResults() : -1;
    if (lines < 0) {
        CopyOut(std::string_view(), buffer, size);
        return -1;
    }
    return CopyOut(Results(), buffer, size);
}

} // namespace vellum
