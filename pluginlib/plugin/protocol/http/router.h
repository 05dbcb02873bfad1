// The path router: path templates matched against decoded request paths.
//
// A template is literal text with variables in braces. "{name}" matches one
// or more characters other than "/"; "{name:pattern}" matches the pattern, a
// regular expression in RE2 syntax (it may hold ":" and braces, as in
// "{index:[0-9]{1,2}}"). Braces are counted; there is no escape for a literal
// brace. Matching is anchored at both ends and case-sensitive, literal text
// matches only itself ("." is a dot), and the same name may stand twice:
// both places must match and the later one gives the value.
//
// A template is unusable, and its entry never matches, when it is empty or
// does not begin with "/", it is longer than kMaxTemplateBytes, its braces
// are unbalanced, a variable has an empty name or pattern, a pattern is not
// a valid regular expression by itself or inside a group of its own (an
// unterminated "\Q" would quote the parenthesis that closes its variable
// and run into the next one, and the values would shift), a pattern holds
// "\C" (one byte, where the path is matched by characters), the whole
// expression is not valid (each pattern valid, together too large, or one
// pattern's "[[:" and a later one's ":]" read as one class name), or the
// whole expression has another number of groups than the variables and
// their patterns. These are the patterns that reach past their variable's
// group. Empty-width assertions look past its text without reaching past
// the group, and leave the template usable: "^", "$", "\A" and "\z" stand
// for the ends of the whole path, "\b" and "\B" look at the neighbouring
// character ("/p/x{index:\B7}" answers "/p/x7" with index "7").
//
// The bound on the length keeps out templates of thousands of groups; it
// does not make a template cheap, and the request line has no bound. Every
// run compiles every configured template, whichever route it asks for. A
// match's time grows with the path's length times the compiled size of the
// whole expression, which a counted repetition multiplies (".{999}" is a
// thousand steps), and with the square of the path's length while the path
// is shorter than that size; its memory grows with that size times the
// groups asked for. Measured as whole runs of the executable on this
// project's 8-core build machine, on paths of "a"s: "/p/{index:.*a" +
// "[a]{999}" x 126 + "}" (1,022 bytes) takes 35 s on 100 KB and 16 min on
// 1 MB; "/p/{d:" + "(" x 250 + "a" + ")" x 250 + "*}{e:" + "[a]{999}" x 62 +
// "}/{index}" (1,017 bytes) 54 s and 249 MB on 100 KB; "/p/{index:.*a" +
// ".{999}" x 58 + "}" (362 bytes) costs every run 75 MB and 0.7 s of CPU
// (1.4 s on a loaded machine) to compile, whatever the route. Eight templates like the defaults
// answer a 19-byte path in about 115 ns (BM_RouterFind). Templates are
// compiled exactly as written.
//
// Paths are matched as UTF-8; a byte that is not part of valid UTF-8 is
// matched as U+FFFD and handed to its variable as that byte (so "[^/]" and
// "." match it once, "\x{FFFD}" matches it, "[^\x{FFFD}]" does not).
// Patterns are UTF-8.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"

namespace re2 {
class RE2;
}

namespace perfplugin::http {

// The longest usable path template, in bytes.
inline constexpr std::size_t kMaxTemplateBytes = 1024;

class PathRouter {
 public:
  PathRouter();
  ~PathRouter();
  PathRouter(const PathRouter&) = delete;
  PathRouter& operator=(const PathRouter&) = delete;

  // Adds an entry for `tmpl` after the existing ones; returns its index.
  // Never fails: an unusable template gives an entry that keeps its error.
  std::size_t Add(std::string tmpl);

  std::size_t size() const { return entries_.size(); }

  // Why entry `i` never matches; null for a usable entry.
  const Error& EntryError(std::size_t i) const { return entries_[i].err; }

  // How many groups a match of entry `i` asks the engine for: the whole
  // match and every group up to the last variable's; 0 when it has no
  // variables (a yes or no) or is unusable.
  int Submatches(std::size_t i) const { return entries_[i].submatches; }

  struct Match {
    std::size_t entry;
    std::map<std::string, std::string> vars;  // empty for a template without variables
  };

  // The first entry, in the order added, that matches the decoded `path`
  // whole, with the text each variable matched; nothing when none matches.
  std::optional<Match> Find(std::string_view path) const;

 private:
  struct Entry {
    std::string tmpl;
    std::unique_ptr<re2::RE2> re;
    std::vector<std::string> names;  // variables in template order
    std::vector<int> groups;         // the capture group of each variable
    int submatches = 0;              // what a match asks for
    Error err;
  };

  static Error Compile(Entry& e);

  std::vector<Entry> entries_;
};

}  // namespace perfplugin::http
