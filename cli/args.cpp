// SPDX-License-Identifier: MIT
// The command-line parser.
#include "args.h"

#include "common.h"

namespace vellum::cli {

// Walks the words once, sorting them into plain words and option values checked against the rules.
// Values are stored under the rule's long name, so the short and long spellings count as one
// option for lookups and for the repeat check. The first error throws, so a finished object holds
// only accepted options.
Args::Args(std::span<const std::string> words, std::span<const OptionRule> rules) {
    auto find = [&](const std::string& name, char shortName) -> const OptionRule* {
        for (const OptionRule& rule : rules)
            if ((shortName != 0 && rule.shortName == shortName) ||
                (shortName == 0 && name == rule.name))
                return &rule;
        return nullptr;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is shorter than two characters and so stays a word.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            m_words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionRule* rule = nullptr;
        std::string shown = word;
        std::string value;
        bool inlineValue = false;
        if (word[1] == '-') {
            std::string name = word.substr(2);
            // Only the first "=" splits: "--a=b=c" gives the value "b=c", and "--a=" gives an
            // empty value that still counts as given.
            std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                shown = "--" + name;
                inlineValue = true;
            }
            rule = find(name, 0);
        } else if (word.size() == 2) {
            // Short options can't be bundled: "-xy" finds no rule and is reported as unknown.
            rule = find({}, word[1]);
        }
        if (rule == nullptr) throw UsageError("unknown option " + shown);
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= words.size()) throw UsageError(shown + " needs a value");
            // The next word is taken as it is, even when it starts with "-" or is "--".
            value = words[++i];
        } else if (!rule->takesValue && inlineValue) {
            throw UsageError(shown + " takes no value");
        }
        std::vector<std::string>& values = m_values[rule->name];
        if (!values.empty() && !rule->repeatable)
            throw UsageError("--" + std::string(rule->name) + " is given more than once");
        // An option without a value stores an empty string, which is what makes Has and the repeat
        // check see it.
        values.push_back(value);
    }
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
    auto found = m_values.find(name);
    // A stored list is never empty, so back() is valid; for a repeated option it gives the last
    // value.
    return found == m_values.end() ? fallback : found->second.back();
}

std::vector<std::string> Args::Values(const std::string& name) const {
    auto found = m_values.find(name);
    return found == m_values.end() ? std::vector<std::string>() : found->second;
}

} // namespace vellum::cli
