/*
 * Turns an argument list into typed option values and a list of error texts. Add registers the
 * options, and the type held by each default decides how SetValue later reads the text. Parse
 * splits the arguments, hands name and text to SetValue and finally reports options that were not
 * given. Bad user input goes to errors_ while parsing continues, whereas misuse by the calling
 * code throws through Throw. Options must therefore be added before Parse runs.
 */
#include "global_config/option_parser.h"

#include <sstream>
#include <stdexcept>

namespace global_config {
namespace {

// Stream extraction that must consume the whole text.
template <typename T>
bool ReadNumber(const std::string& text, T* out) {
  std::istringstream in(text);
  T v{};
  // Fails on empty text, on text that is no number and on overflow, such as 99999999999 for an
  // int32_t.
  if (!(in >> v)) return false;
  // Any leftover refuses the text: 12x stops at x, and a trailing blank counts as well.
  if (in.peek() != std::char_traits<char>::eof()) return false;
  *out = v;
  return true;
}

}  // namespace

void OptionParser::Throw(const std::string& what) { throw std::logic_error(what); }

void OptionParser::Add(const std::string& name, Value default_value) {
  if (index_.count(name)) Throw("multiple definition: " + name);
  index_.emplace(name, options_.size());
  // value starts as the default, so get works for an option that was not given.
  options_.push_back(Option{name, false, default_value, default_value});
}

const OptionParser::Option& OptionParser::Find(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) Throw("there is no flag: --" + std::string(name));
  return options_[it->second];
}

bool OptionParser::exist(std::string_view name) const { return Find(name).given; }

void OptionParser::SetValue(const std::string& name, const std::string& text) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    errors_.push_back("undefined option: --" + name);
    return;
  }
  Option& o = options_[it->second];
  bool ok = true;
  // The copy only selects the type. The option itself changes after a successful conversion, so a
  // bad text leaves the earlier value and given as they were.
  Value v = o.default_value;
  if (std::holds_alternative<uint64_t>(v)) {
    uint64_t n = 0;
    ok = ReadNumber(text, &n);
    v = n;
  } else if (std::holds_alternative<int32_t>(v)) {
    int32_t n = 0;
    ok = ReadNumber(text, &n);
    v = n;
  } else {
    v = text;
  }
  if (!ok) {
    errors_.push_back("option value is invalid: --" + name + "=" + text);
    return;
  }
  o.value = std::move(v);
  o.given = true;
}

bool OptionParser::Parse(const std::vector<std::string>& argv) {
  if (argv.size() < 1) {
    errors_.push_back("argument number must be longer than 0");
    return false;
  }
  if (program_name_.empty()) program_name_ = argv[0];
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
      const std::string body = arg.substr(2);
      const size_t eq = body.find('=');
      if (eq != std::string::npos) {
        SetValue(body.substr(0, eq), body.substr(eq + 1));
      } else if (!index_.count(body)) {
        errors_.push_back("undefined option: --" + body);
      } else if (i + 1 >= argv.size()) {
        errors_.push_back("option needs value: --" + body);
      } else {
        // The next argument is consumed unseen, even if it starts with dashes; the increment keeps
        // the loop from reading it again.
        SetValue(body, argv[++i]);
      }
    } else if (arg.size() >= 2 && arg[0] == '-') {
      for (size_t k = 1; k < arg.size(); ++k) {
        errors_.push_back(std::string("undefined short option: -") + arg[k]);
      }
    } else if (arg != "-") {
      positional_.push_back(arg);
    }
  }
  // Every registered option counts as required. One left out makes Parse return false, yet the
  // values that were read stay usable.
  for (const Option& o : options_) {
    if (!o.given) errors_.push_back("need option: --" + o.name);
  }
  return errors_.empty();
}

}  // namespace global_config
