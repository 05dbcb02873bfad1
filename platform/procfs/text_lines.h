// Line and blank-separated token walking over /proc and /sys text.
#pragma once

#include <string_view>

namespace perfplugin::platform::procfs {

// ForEachLine()
//
// Calls `f` with every line of `text` without its line feed; a last line
// without a line feed counts too.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// Tokens
//
// The blank- or tab-separated words of one line; Next() gives "" at the end.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : rest_(line) {}

  std::string_view Next() {
    // Plain loops: find_first_of with a set scans the set for every byte.
    std::size_t b = 0;
    while (b < rest_.size() && IsBlank(rest_[b])) ++b;
    if (b == rest_.size()) {
      rest_ = {};
      return {};
    }
    std::size_t e = b;
    while (e < rest_.size() && !IsBlank(rest_[e])) ++e;
    std::string_view word = rest_.substr(b, e - b);
    rest_.remove_prefix(e);
    return word;
  }

  // What is left, not yet split.
  std::string_view rest() const { return rest_; }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  std::string_view rest_;
};

// Trim()
//
// `text` without leading and trailing blanks, tabs and line ends.
inline std::string_view Trim(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

}  // namespace perfplugin::platform::procfs
