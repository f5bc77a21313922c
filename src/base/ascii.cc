/*
 * Folds letters by plain arithmetic on A to Z and a to z, so results do not depend on the locale.
 * The case functions return copies, while Trim returns a view into the caller's text, which must
 * outlive it.
 */
#include "base/ascii.h"

namespace base {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view word) {
  // Both sides are lowered into temporary copies first; an empty word is found in every text.
  return ToLower(text).find(ToLower(word)) != std::string::npos;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  // For " \t value \r\n" first is 3 and the last kept character is at 7, giving length 5.
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

}  // namespace base
