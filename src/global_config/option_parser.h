// Long options "--name=value" / "--name value" of the installer's command
// line. Every option takes a value; nothing is printed: what cannot be used
// is recorded in errors() and otherwise ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace global_config {

class OptionParser {
 public:
  using Value = std::variant<uint64_t, int32_t, std::string>;

  // Registers an option; the default's type is the option's value type.
  // A name registered twice is a programming error (throws).
  void Add(const std::string& name, Value default_value);

  // Parses argv (argv[0] is the program name). True when no error was recorded.
  bool Parse(const std::vector<std::string>& argv);

  // Given with a valid value.
  bool exist(std::string_view name) const;
  // The typed value; an unknown name or a wrong type is a programming error (throws).
  template <typename T>
  T get(std::string_view name) const {
    const Option& o = Find(name);
    if (!std::holds_alternative<T>(o.value)) Throw("type mismatch flag '" + o.name + "'");
    return std::get<T>(o.value);
  }

  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& positional() const { return positional_; }
  const std::string& program_name() const { return program_name_; }

 private:
  struct Option {
    std::string name;
    bool given = false;
    Value default_value;
    Value value;
  };

  const Option& Find(std::string_view name) const;
  void SetValue(const std::string& name, const std::string& text);
  [[noreturn]] static void Throw(const std::string& what);

  std::map<std::string, size_t, std::less<>> index_;
  std::vector<Option> options_;  // registration order
  std::string program_name_;
  std::vector<std::string> positional_;
  std::vector<std::string> errors_;
};

}  // namespace global_config
