// SPDX-License-Identifier: MIT
// The command-line parser.
#include "args.h"

#include "common.h"

namespace vellum::cli {

Args::Args(std::span<const std::string> words, std::span<const OptionSpec> specs) {
    auto find = [&](const std::string& name, char shortName) -> const OptionSpec* {
        for (const OptionSpec& spec : specs)
            if ((shortName != 0 && spec.shortName == shortName) ||
                (shortName == 0 && name == spec.name))
                return &spec;
        return nullptr;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            m_words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string shown = word;
        std::string value;
        bool inlineValue = false;
        if (word[1] == '-') {
            std::string name = word.substr(2);
            std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                shown = "--" + name;
                inlineValue = true;
            }
            spec = find(name, 0);
        } else if (word.size() == 2) {
            spec = find({}, word[1]);
        }
        if (spec == nullptr) throw UsageError("unknown option " + shown);
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= words.size()) throw UsageError(shown + " needs a value");
            value = words[++i];
        } else if (!spec->takesValue && inlineValue) {
            throw UsageError(shown + " takes no value");
        }
        std::vector<std::string>& values = m_values[spec->name];
        if (!values.empty() && !spec->repeatable)
            throw UsageError("--" + std::string(spec->name) + " is given more than once");
        values.push_back(value);
    }
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
    auto found = m_values.find(name);
    return found == m_values.end() ? fallback : found->second.back();
}

std::vector<std::string> Args::Values(const std::string& name) const {
    auto found = m_values.find(name);
    return found == m_values.end() ? std::vector<std::string>() : found->second;
}

} // namespace vellum::cli
