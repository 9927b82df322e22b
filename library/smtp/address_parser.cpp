// SPDX-License-Identifier: MIT
// The recipient-list parser: a table-driven state machine over character classes, so the
// list rules read as one table rather than nested branches.
#include "smtp/address_parser.h"

#include "core/text.h"

namespace vellum {
namespace {

constexpr int16_t kEnd = CAddressParser::kEnd;
constexpr int16_t kBare = CAddressParser::kBareWord;
constexpr int16_t kQuoted = CAddressParser::kQuoted;
constexpr int16_t kMore = CAddressParser::kCommaMore;

// Rows: state (0 start, 1 inside quotes, 2 bare word, 3 after closing quote, 4 after comma).
// Columns: character class (0 quote, 1 other, 2 comma, 3 space, 4 end of text).
// 0 or more: the next state; negative: the final code.
constexpr int16_t kTransitions[5][5] = {
    {1, 2, 4, 0, kEnd},
    {3, 1, 1, 1, kEnd},
    {1, 2, kBare, 2, kBare},
    {kQuoted, kQuoted, kQuoted, kQuoted, kQuoted},
    {kMore, kMore, kMore, kMore, kQuoted},
};

int CharClass(char c) {
    switch (c) {
    case '"':
        return 0;
    case ',':
        return 2;
    case ' ':
        return 3;
    default:
        return 1;
    }
}

constexpr int kEndClass = 4;

std::string Bracketed(std::string_view word) {
    std::string address;
    if (word.front() == '<') return address.assign(word);
    address.reserve(word.size() + 2);
    address += '<';
    address += word;
    address += '>';
    return address;
}

} // namespace

CAddressParser::CAddressParser(std::string_view list) : m_text(list) {}

bool CAddressParser::WellFormed() const {
    return !HasLineBreak(m_text);
}

int16_t CAddressParser::NextToken() {
    m_token.clear();
    int16_t state = 0;
    while (state >= 0) {
        int16_t entry;
        if (m_position < m_text.size()) {
            char c = m_text[m_position];
            entry = kTransitions[state][CharClass(c)];
            if (entry > 0) m_token += c;
        } else {
            entry = kTransitions[state][kEndClass];
        }
        if (entry >= 0) ++m_position;
        state = entry;
    }
    return state;
}

// White space at either end of the word stays outside the brackets, and a word that holds an
// address in angle brackets ("Jane Doe <jane@x.org>") sends only that address.
bool CAddressParser::TakeBareWord() {
    std::string_view word = Trim(m_token, " \t");
    if (word.empty()) return false;
    std::size_t open = word.find('<');
    std::size_t close = open == std::string_view::npos ? open : word.find('>', open);
    if (close != std::string_view::npos) {
        m_address = std::string(word.substr(open, close - open + 1));
        m_headerForm = std::string(word);
    } else {
        m_address = Bracketed(word);
        m_headerForm = m_address;
    }
    return true;
}

int16_t CAddressParser::NextAddress() {
    m_address.clear();
    m_headerForm.clear();
    int16_t code = NextToken();
    if (code == kQuoted) {
        std::string quotedName = m_token;
        if (NextToken() != kBareWord || !TakeBareWord()) {
            m_address.clear();
            m_headerForm.clear();
            return -1;
        }
        m_headerForm = quotedName + " " + m_address;
    } else if (code == kBareWord) {
        if (!TakeBareWord()) return -1;
    } else {
        return -1;
    }
    // The separator: the end of the text, or a comma with more text after it.
    code = NextToken();
    return code == kEnd || code == kCommaMore ? 0 : -1;
}

} // namespace vellum
