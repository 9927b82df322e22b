// SPDX-License-Identifier: MIT
// What a server announced in its EHLO reply, and the small pieces the secure log-ins and the
// authentication of both session families share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

// How a secure log-in reaches the server (the `security` of the secure log-in exports).
enum class Security : int16_t {
    PlainHelo = 0, // exactly the plain log-in: HELO
    PlainEhlo = 1, // EHLO, HELO when EHLO is refused
    StartTls = 2, // EHLO, STARTTLS (STLS), the handshake, EHLO again: never plain past the greeting
    Implicit = 3, // TLS from the first byte
};

class CServerFeatures {
  public:
    // Forgets everything (a HELO session, or before the EHLO after STARTTLS).
    void Clear();
    // Takes the keyword lines of an accepted EHLO reply (its first line is the greeting).
    void Take(std::string_view reply);

    // Whether the session was opened with an accepted EHLO.
    bool Extended() const { return m_extended; }
    // The keyword lines without their "250-" / "250 ", each with CR LF.
    const std::string& Lines() const { return m_lines; }
    // Whether a line starts with the keyword (any case), alone or with parameters.
    bool Has(std::string_view keyword) const;
    // Whether the keyword's line lists `value` among its parameters (any case); "AUTH=PLAIN", the
    // old form, counts as AUTH.
    bool Offers(std::string_view keyword, std::string_view value) const;
    // SIZE's limit in bytes; 0 when none was announced (or it was 0: no fixed limit).
    uint64_t SizeLimit() const { return m_sizeLimit; }

    // Set for the mail about to start, so its MAIL FROM can carry BODY=8BITMIME.
    bool eightBitMail = false;

  private:
    std::string m_lines;
    uint64_t m_sizeLimit = 0;
    bool m_extended = false;
};

// One unbroken line of Base64 (the SASL responses).
std::string Base64Text(std::string_view bytes);
// Overwrites a text that held a secret before it is given back.
void Wipe(std::string& text);
// The mechanism name in capitals.
std::string UpperCase(std::string_view text);

} // namespace vellum
