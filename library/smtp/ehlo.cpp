// SPDX-License-Identifier: MIT
// The secure log-in of an SMTP session: EHLO and its keyword lines, STARTTLS or TLS from the
// first byte, and what the keywords change in a mail (8BITMIME, SIZE).
#include "codec/base64.h"
#include "core/format.h"
#include "core/msglog.h"
#include "core/text.h"
#include "net/xsoc.h"
#include "smtp/attachment.h"
#include "smtp/smtp_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace vellum {
namespace {

// The keyword of an EHLO line and what follows its separator (a blank, or "=" in the old AUTH
// form).
struct KeywordLine {
    std::string_view keyword;
    std::string_view parameters;
};

KeywordLine Split(std::string_view line) {
    line = Trim(line);
    std::size_t end = line.find_first_of(" =");
    if (end == std::string_view::npos) return {line, {}};
    return {line.substr(0, end), Trim(line.substr(end + 1))};
}

template <class Visit> void EachLine(std::string_view lines, Visit&& visit) {
    while (!lines.empty()) {
        std::size_t end = lines.find("\r\n");
        std::string_view line = lines.substr(0, end);
        if (visit(Split(line))) return;
        if (end == std::string_view::npos) return;
        lines.remove_prefix(end + 2);
    }
}

bool EightBit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool FileIsEightBit(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false; // sending it will report that
    char block[16 * 1024];
    for (;;) {
        std::size_t n = std::fread(block, 1, sizeof block, file.get());
        if (n == 0) return false;
        if (EightBit(std::string_view(block, n))) return true;
    }
}

} // namespace

void CServerFeatures::Clear() {
    m_lines.clear();
    m_sizeLimit = 0;
    m_extended = false;
    eightBitMail = false;
}

void CServerFeatures::Take(std::string_view reply) {
    Clear();
    m_extended = true;
    bool first = true;
    while (!reply.empty()) {
        std::size_t end = reply.find("\r\n");
        std::string_view line = reply.substr(0, end);
        reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 2);
        // The first line greets; every other one is a keyword after its "250-" or "250 ".
        if (first) {
            first = false;
            continue;
        }
        line.remove_prefix(std::min<std::size_t>(4, line.size()));
        m_lines.append(line);
        m_lines += "\r\n";
    }
    EachLine(m_lines, [this](const KeywordLine& entry) {
        if (!SameText(entry.keyword, "SIZE")) return false;
        std::string digits(entry.parameters);
        m_sizeLimit = std::strtoull(digits.c_str(), nullptr, 10);
        return true;
    });
}

bool CServerFeatures::Has(std::string_view keyword) const {
    bool found = false;
    EachLine(m_lines,
             [&](const KeywordLine& entry) { return found = SameText(entry.keyword, keyword); });
    return found;
}

bool CServerFeatures::Offers(std::string_view keyword, std::string_view value) const {
    bool found = false;
    EachLine(m_lines, [&](const KeywordLine& entry) {
        if (!SameText(entry.keyword, keyword)) return false;
        std::string_view rest = entry.parameters;
        while (!rest.empty() && !found) {
            std::size_t blank = rest.find(' ');
            found = SameText(rest.substr(0, blank), value);
            rest =
                blank == std::string_view::npos ? std::string_view() : TrimLeft(rest.substr(blank));
        }
        return found;
    });
    return found;
}

std::string Base64Text(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    char group[4];
    for (; i + 3 <= bytes.size(); i += 3) {
        CBase64::EncodeGroup(in + i, group);
        text.append(group, 4);
    }
    if (i < bytes.size()) {
        CBase64::EncodeTail(in + i, static_cast<int>(bytes.size() - i), group);
        text.append(group, 4);
    }
    explicit_bzero(group, sizeof group);
    return text;
}

void Wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool CSmtp::OpenConnection(const char* host, uint16_t port, Security security) {
    const bool implicitTls = security == Security::Implicit;
    if ((implicitTls || security == Security::StartTls) && !Xsoc::TlsReady()) return false;
    m_soc = Xsoc::Connect(host, port, m_timeout);
    if (m_soc == -1) return false; // the reason is recorded already
    m_connected = 1;
    if (implicitTls && !Xsoc::StartTls(m_soc, host, m_timeout)) return false;
    if (GetReply() == 2) return true;
    SetLastMsg(MsgCode::E2104);
    return false;
}

bool CSmtp::SecureConnection(const char* host) {
    // Whatever came after the accepted reply was sent before the handshake, in the clear: none
    // of it may be read as a reply afterwards.
    FlushInBuffer();
    return Xsoc::StartTls(m_soc, host, m_timeout);
}

int16_t CSmtp::ConnectSecure(const char* host, uint16_t port, Security security) {
    if (security == Security::PlainHelo) return Connect(host, port);
    CMsgLog& log = MsgLog();
    const char* hostName = host ? host : "";
    log.Trace("CSmtp::Connecting to %s, security %d\n", hostName, static_cast<int>(security));
    m_features.Clear();
    const std::string ehlo = "EHLO " + m_domain + "\r\n";
    auto hello = [&]() {
        if (Command(ehlo) != 2) return false;
        m_features.Take(std::string_view(m_reply).substr(m_replyStart));
        return true;
    };
    bool ready = OpenConnection(hostName, port, security);
    if (ready && !hello()) {
        // Only a plain link chosen as such goes back to HELO; a refusal is a 4xx or 5xx reply.
        const bool refused = m_code >= 400 && m_connected != 0;
        ready =
            security == Security::PlainEhlo && refused && Command("HELO " + m_domain + "\r\n") == 2;
        if (!ready) SetLastMsg(MsgCode::E2100, m_reply);
    }
    if (ready && security == Security::StartTls) {
        if (!m_features.Has("STARTTLS") || Command("STARTTLS\r\n") != 2) {
            SetLastMsg(MsgCode::E2111, "STARTTLS");
            ready = false;
        } else if (!SecureConnection(hostName)) {
            ready = false;
        } else {
            // What was announced in the clear counts no more.
            m_features.Clear();
            ready = hello();
            if (!ready) SetLastMsg(MsgCode::E2100, m_reply);
        }
    }
    if (!ready) {
        m_features.Clear();
        Disconnect();
        return -1;
    }
    SetState(SessionState::Ready);
    log.Trace("CSmtp::Connected to %s (%d)\n", hostName, m_soc);
    return 0;
}

std::string CSmtp::TlsInfo() const {
    return Xsoc::TlsDescription(m_soc);
}

bool CSmtp::ComposedIsEightBit(std::initializer_list<std::string_view> texts) const {
    for (std::string_view text : texts)
        if (EightBit(text)) return true;
    for (const std::string* field : {&m_from, &m_subject, &m_date, &m_to, &m_cc})
        if (EightBit(*field)) return true;
    for (const auto& attachment : m_attachments)
        if (attachment->encode == 0 && FileIsEightBit(attachment->path)) return true;
    return false;
}

bool CSmtp::FitsServerSize(const std::string& headerBlock, std::string_view body) {
    const uint64_t limit = m_features.SizeLimit();
    if (limit == 0) return true;
    // A lower bound: the texts as they are and each file's content in its transfer form.
    uint64_t size = headerBlock.size() + body.size();
    for (const auto& attachment : m_attachments) {
        struct stat info {};
        if (::stat(attachment->path.c_str(), &info) != 0) continue;
        const auto bytes = static_cast<uint64_t>(info.st_size);
        // Base64: 4 characters per 3 bytes and CR LF after every 76 of them.
        size += attachment->encode != 0 ? (bytes + 2) / 3 * 4 + (bytes + 56) / 57 * 2 : bytes;
    }
    if (size <= limit) return true;
    SetLastMsg(MsgCode::E2100,
               Format(200, "Message too large: at least %llu bytes, the server takes %llu (SIZE)",
                      static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(limit)));
    return false;
}

} // namespace vellum
