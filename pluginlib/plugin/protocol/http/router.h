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
// a valid regular expression by itself, anchored by itself or inside a group
// of its own (an unterminated "\Q" would quote the parenthesis that closes
// its variable and run into the next one, and the values would shift), a
// pattern holds "\C" (one byte, where the path is matched by characters),
// the whole expression is not valid (each pattern valid, together too
// large), or the whole expression has another number of groups than the
// variables and their patterns.
//
// The bound on the length keeps the compile and the engine's state small: a
// match asks RE2 for the groups up to the last variable's, and each of them
// costs memory and time at every step. It does not make a match cheap. The
// request line has no bound, and a match costs about the path's length times
// the template's size: measured as whole runs of the executable on this
// project's build machine, a 1,024-byte template of 502 nested groups before its variable takes
// 12 s for a 100 KB path and 120 s for 1 MB, and the 20-byte
// "/p/{index:.*a.{999}}" 1 s for 100 KB and 9 s for 1 MB; memory stays
// under 20 MB. Eight templates like the defaults answer a 20-byte path in about 0.1 us
// (BM_RouterFind). Templates are compiled exactly as written.
//
// Paths are matched as UTF-8; a byte that is not part of valid UTF-8 counts
// as one character of its own (so "[^/]" matches it and "." matches it once).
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
