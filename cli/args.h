// SPDX-License-Identifier: MIT
// A small command-line parser: long options with or without a value ("--name value" or
// "--name=value"), a few short ones, repeatable options, and the words between them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace vellum::cli {

struct OptionRule {
    const char* name; // without the leading "--"
    char shortName;   // 0 when there is none
    bool takesValue;
    bool repeatable;
};

class Args {
  public:
    // Throws UsageError for an unknown option, a missing value or a repeated single option.
    // "--" ends the options; "-" alone is a word.
    Args(std::span<const std::string> words, std::span<const OptionRule> rules);

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The option's value, or `fallback` when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = {}) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& Words() const { return m_words; }

  private:
    std::map<std::string, std::vector<std::string>> m_values;
    std::vector<std::string> m_words;
};

} // namespace vellum::cli
