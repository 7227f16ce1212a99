// A flag bound to its configuration key and KORVALEN_* variable.
//
// The value of a key is the flag when it was given on the command line, else
// the environment variable when it is set to a non-empty text, else the
// default the flag was registered with. The environment is read after
// parsing rather than through CLI11's envname, because CLI11 would reject an
// unparsable integer variable (here it counts as 0) and would treat an empty
// variable as set.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "config/environment_lookup.h"
#include "config/value_parsing.h"

namespace korvalen::cli {

// "KORVALEN_" and the key upper-cased, with "-" turned into "_".
std::string environmentVariableFor(const std::string& key);

// CLI11 checks that refuse flag values which the shared parsers refuse, so a
// flag and its variable accept the same texts.
CLI::Validator integerValidator();
CLI::Validator truthValidator();

// T is std::string, std::int64_t or bool.
template <typename T>
class BoundFlag {
  static_assert(std::is_same_v<T, std::string> ||
                std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>);

 public:
  BoundFlag(std::string key, T defaultValue)
      : key_(std::move(key)),
        default_(defaultValue),
        parsed_(std::move(defaultValue)) {}
  BoundFlag(const BoundFlag&) = delete;
  BoundFlag& operator=(const BoundFlag&) = delete;

  const std::string& key() const { return key_; }
  std::string variableName() const { return environmentVariableFor(key_); }

  // Adds --<key> to command. The help shows the default; the flag may be
  // repeated and the last one wins.
  CLI::Option* addTo(CLI::App& command, const std::string& help) {
    const std::string name = "--" + key_;
    if constexpr (std::is_same_v<T, bool>) {
      option_ = command.add_flag(name, parsed_, help)->check(truthValidator());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      option_ = command.add_option(name, parsed_, help)
                    ->check(integerValidator())
                    ->capture_default_str();
    } else {
      option_ = command.add_option(name, parsed_, help)->capture_default_str();
    }
    option_->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    return option_;
  }

  bool givenOnCommandLine() const {
    return option_ != nullptr && option_->count() > 0;
  }

  // The flag's or the variable's value; nullopt when neither is set.
  std::optional<T> valueIfSet(const EnvironmentLookup& environment) const {
    if (givenOnCommandLine()) return parsed_;
    const std::string text = environment(variableName());
    if (text.empty()) return std::nullopt;
    return fromVariable(text);
  }

  T value(const EnvironmentLookup& environment) const {
    return valueIfSet(environment).value_or(default_);
  }

 private:
  // A variable that does not parse counts as the type's zero value.
  static T fromVariable(const std::string& text) {
    if constexpr (std::is_same_v<T, bool>) {
      return parseTruth(text).value_or(false);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return parseInteger(text).value_or(0);
    } else {
      return text;
    }
  }

  std::string key_;
  T default_;
  T parsed_;  // written by CLI11 while parsing
  CLI::Option* option_ = nullptr;
};

using TextFlag = BoundFlag<std::string>;
using IntegerFlag = BoundFlag<std::int64_t>;
using TruthFlag = BoundFlag<bool>;

}  // namespace korvalen::cli
