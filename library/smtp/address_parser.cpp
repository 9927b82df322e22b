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

} // namespace

CAddressParser::CAddressParser(std::string_view list) : m_text(list) {}

bool CAddressParser::WellFormed() const {
    return !HasLineBreak(m_text);
}

int16_t CAddressParser::NextToken() {
    // The characters a run takes are one stretch of the list: once the first is taken, every
    // step until the final code takes its character (only leading blanks are passed over).
    std::size_t first = std::string_view::npos;
    int16_t state = 0;
    while (state >= 0) {
        int16_t entry;
        if (m_position < m_text.size()) {
            entry = kTransitions[state][CharClass(m_text[m_position])];
            if (entry > 0 && first == std::string_view::npos) first = m_position;
        } else {
            entry = kTransitions[state][kEndClass];
        }
        if (entry >= 0) ++m_position;
        state = entry;
    }
    m_token = first == std::string_view::npos ? std::string_view()
                                              : m_text.substr(first, m_position - first);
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
        m_address = word.substr(open, close - open + 1);
        m_headerForm = word;
    } else if (word.front() == '<') {
        m_address = m_headerForm = word;
    } else {
        m_bracketed.assign(1, '<').append(word).append(1, '>');
        m_address = m_headerForm = m_bracketed;
    }
    return true;
}

int16_t CAddressParser::NextAddress() {
    m_address = m_headerForm = {};
    int16_t code = NextToken();
    if (code == kQuoted) {
        const std::string_view quotedName = m_token;
        if (NextToken() != kBareWord || !TakeBareWord()) {
            m_address = m_headerForm = {};
            return -1;
        }
        m_joined.assign(quotedName).append(1, ' ').append(m_address);
        m_headerForm = m_joined;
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
