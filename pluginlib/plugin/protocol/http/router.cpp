#include "pluginlib/plugin/protocol/http/router.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <set>

#include "pluginlib/textutil/quote.h"
#include "pluginlib/textutil/utf8.h"

namespace perfplugin::http {

using textutil::Quote;
using textutil::QuoteList;
using textutil::DecodedRune;
using textutil::DecodeRune;
using textutil::kRuneError;
namespace {

constexpr std::string_view kDefaultPattern = "[^/]+";

RE2::Options MatchOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  return o;
}

// Compiles `pattern`; the error names the template.
std::unique_ptr<RE2> CompileRegexp(const std::string& pattern, std::string_view tmpl, Error& err) {
  auto re = std::make_unique<RE2>(pattern, MatchOptions());
  if (!re->ok()) {
    err = NewError("invalid pattern in template " + Quote(tmpl) + ": " + re->error());
    return nullptr;
  }
  return re;
}

// The path as the matcher reads it. RE2 reads UTF-8 and never matches a
// byte that is not part of it, so each such byte stands in as U+FFFD (one
// character); `offsets` maps each position of the text back to the path.
struct MatchText {
  std::string_view text;
  std::string replaced;
  std::vector<std::size_t> offsets;  // empty: text is the path itself
};

void PrepareText(std::string_view path, MatchText& m) {
  m.text = path;
  std::size_t i = 0;
  while (i < path.size()) {
    DecodedRune d = DecodeRune(path.substr(i));
    if (d.rune == kRuneError && d.size == 1) break;
    i += d.size;
  }
  if (i == path.size()) return;
  m.replaced.assign(path.substr(0, i));
  for (std::size_t k = 0; k <= i; ++k) m.offsets.push_back(k);
  m.offsets.pop_back();
  while (i < path.size()) {
    DecodedRune d = DecodeRune(path.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      m.replaced += "\xEF\xBF\xBD";
      m.offsets.insert(m.offsets.end(), 3, i);
    } else {
      m.replaced.append(path.substr(i, d.size));
      for (std::size_t k = 0; k < d.size; ++k) m.offsets.push_back(i + k);
    }
    i += d.size;
  }
  m.offsets.push_back(path.size());
  m.text = m.replaced;
}

// A character of a group's name: RE2 takes word characters (and, in later
// versions, other letters, which are not ASCII). None of them is a
// metacharacter, so a header "(?P<name>" read wrongly can hide no structure.
bool IsNameByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
         u == '_';
}

// The length of the header that opens a capturing group at p[i] == '(':
// 1 for "(", that of "(?P<name>" or "(?<name>"; 0 for any other "(?"
// (flags, "(?:", "(?i:"), which captures nothing.
std::size_t CaptureHeader(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size() || p[i + 1] != '?') return 1;
  std::size_t name;
  if (p.substr(i + 2, 2) == "P<") {
    name = i + 4;
  } else if (i + 2 < p.size() && p[i + 2] == '<') {
    name = i + 3;
  } else {
    return 0;
  }
  std::size_t j = name;
  while (j < p.size() && IsNameByte(p[j])) ++j;
  if (j == name || j >= p.size() || p[j] != '>') return 0;
  return j + 1 - i;
}

// The end of the character class that opens at p[i] == '[', past its "]",
// as RE2 reads it: a "]" first (after "^") is literal, "\" escapes the next
// character, and "[:" begins a POSIX name that ends at the next ":]".
std::size_t ClassEnd(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t q = p.find(":]", j + 2);
      j = q == std::string_view::npos ? j + 1 : q + 2;
    } else {
      ++j;
    }
  }
  return std::min(j + 1, p.size());
}

// `p`, a valid pattern, with every capturing group non-capturing: the
// header "(", "(?P<name>" or "(?<name>" of each becomes "(?:". Escapes
// ("\x", the literal run "\Q...\E") and character classes are copied as
// they are. `rewritten` counts the groups changed.
std::string NonCapturing(std::string_view p, int& rewritten) {
  std::string out;
  out.reserve(p.size() + p.size() / 2);
  rewritten = 0;
  std::size_t i = 0;
  auto copyTo = [&](std::size_t j) {
    j = std::min(j, p.size());
    out.append(p.substr(i, j - i));
    i = j;
  };
  while (i < p.size()) {
    switch (p[i]) {
      case '\\':
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
          std::size_t e = p.find("\\E", i + 2);
          copyTo(e == std::string_view::npos ? p.size() : e + 2);
        } else {
          copyTo(i + 2);
        }
        break;
      case '[':
        copyTo(ClassEnd(p, i));
        break;
      case '(':
        if (std::size_t header = CaptureHeader(p, i)) {
          out += "(?:";
          i += header;
          ++rewritten;
        } else {
          copyTo(i + 1);
        }
        break;
      default:
        copyTo(i + 1);
    }
  }
  return out;
}

// One place of a variable in a template.
struct Place {
  std::string_view literal;  // the template's text before it
  std::string name;
  std::string_view pattern;
  int innerGroups = 0;  // capturing groups inside the pattern
  // The pattern with those groups non-capturing, when that checked out.
  std::optional<std::string> plain;
  bool read = false;  // the last place of its name, whose text is the value
};

// The expression of a template: its places between its literal text, then
// `tail`, anchored at both ends. `lean` captures only the places that are
// read and leaves out the groups inside patterns where it can; otherwise
// every place and every group in it captures, as written. `groups` gets the
// group of each place that is read (-1 for the others), `total` the number
// of groups.
std::string Expression(const std::vector<Place>& places, std::string_view tail, bool lean,
                       std::vector<int>& groups, int& total) {
  std::string expr = "^";
  groups.assign(places.size(), -1);
  int group = 1;
  for (std::size_t v = 0; v < places.size(); ++v) {
    const Place& p = places[v];
    expr += RE2::QuoteMeta(p.literal);
    bool capture = !lean || p.read;
    expr += capture ? "(" : "(?:";
    if (capture && p.read) groups[v] = group;
    if (capture) ++group;
    if (lean && p.plain) {
      expr += *p.plain;
    } else {
      expr += p.pattern;
      // Groups inside the pattern come after the variable's own group.
      group += p.innerGroups;
    }
    expr += ')';
  }
  expr += RE2::QuoteMeta(tail);
  expr += '$';
  total = group - 1;
  return expr;
}

}  // namespace

PathRouter::PathRouter() = default;
PathRouter::~PathRouter() = default;

std::size_t PathRouter::Add(std::string tmpl) {
  Entry e;
  e.tmpl = std::move(tmpl);
  e.err = Compile(e);
  if (e.err) {
    e.re.reset();
    e.names.clear();
    e.groups.clear();
    e.submatches = 0;
  }
  entries_.push_back(std::move(e));
  return entries_.size() - 1;
}

Error PathRouter::Compile(Entry& e) {
  const std::string& t = e.tmpl;
  if (t.empty() || t[0] != '/') return NewError("path must start with a slash, got " + Quote(t));

  // Each variable as [open, close] positions of its outer braces.
  std::vector<std::pair<std::size_t, std::size_t>> vars;
  int level = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{') {
      if (++level == 1) open = i;
    } else if (t[i] == '}') {
      if (--level == 0) {
        vars.emplace_back(open, i);
      } else if (level < 0) {
        break;
      }
    }
  }
  if (level != 0) return NewError("unbalanced braces in " + Quote(t));

  // Each place checked on its own, as written.
  std::vector<Place> places;
  places.reserve(vars.size());
  std::size_t end = 0;
  for (auto [o, c] : vars) {
    std::string_view inner = std::string_view(t).substr(o + 1, c - o - 1);
    std::size_t colon = inner.find(':');
    Place p;
    p.literal = std::string_view(t).substr(end, o - end);
    p.name.assign(inner.substr(0, colon));
    p.pattern = colon == std::string_view::npos ? kDefaultPattern : inner.substr(colon + 1);
    if (p.name.empty() || p.pattern.empty()) {
      return NewError("missing name or pattern in " + Quote(t.substr(o, c - o + 1)));
    }
    if (p.pattern != kDefaultPattern) {
      Error err;
      auto alone = CompileRegexp("^" + std::string(p.pattern) + "$", t, err);
      if (!alone) return err;
      p.innerGroups = alone->NumberOfCapturingGroups();
    }
    if (p.innerGroups > 0) {
      // Kept when it changed every group of the pattern, and nothing else
      // can have changed: alone it is valid and captures nothing.
      int rewritten = 0;
      std::string plain = NonCapturing(p.pattern, rewritten);
      if (rewritten == p.innerGroups) {
        Error ignored;
        auto alone = CompileRegexp("^" + plain + "$", t, ignored);
        if (alone && alone->NumberOfCapturingGroups() == 0) p.plain = std::move(plain);
      }
    }
    places.push_back(std::move(p));
    end = c + 1;
  }
  std::string_view tail = std::string_view(t).substr(end);
  // A later place of the same name gives the value.
  std::set<std::string_view> seen;
  for (std::size_t v = places.size(); v-- > 0;) places[v].read = seen.insert(places[v].name).second;

  // Whether the template is usable is decided on the expression as written,
  // with every group, as ever.
  std::vector<int> groups;
  int total = 0;
  Error err;
  e.re = CompileRegexp(Expression(places, tail, false, groups, total), t, err);
  if (err) return err;
  // A match asks for the groups up to the last one read; the groups that
  // nobody reads are left out of the expression that matches where they can
  // be. The one as written is let go first, and compiled again only if the
  // lean one does not check out.
  if (std::any_of(places.begin(), places.end(), [](const Place& p) { return p.plain || !p.read; })) {
    e.re.reset();
    std::vector<int> leanGroups;
    int leanTotal = 0;
    Error ignored;
    e.re = CompileRegexp(Expression(places, tail, true, leanGroups, leanTotal), t, ignored);
    if (e.re && e.re->NumberOfCapturingGroups() == leanTotal) {
      groups = std::move(leanGroups);
    } else {
      e.re = CompileRegexp(Expression(places, tail, false, groups, total), t, err);
      if (err) return err;
    }
  }
  for (std::size_t v = 0; v < places.size(); ++v) {
    if (groups[v] < 0) continue;
    e.names.push_back(std::move(places[v].name));
    e.groups.push_back(groups[v]);
    e.submatches = std::max(e.submatches, groups[v] + 1);
  }
  return nullptr;
}

std::optional<PathRouter::Match> PathRouter::Find(std::string_view path) const {
  MatchText m;
  bool prepared = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.err) continue;
    if (!prepared) {
      PrepareText(path, m);
      prepared = true;
    }
    // Only the groups up to the last one read: each further group costs the
    // engine memory and time for every step of the match.
    int n = e.submatches;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    if (!e.re->Match(m.text, 0, m.text.size(), RE2::ANCHOR_BOTH, sub.data(), n)) continue;
    Match out{i, {}};
    for (std::size_t v = 0; v < e.names.size(); ++v) {
      const re2::StringPiece& s = sub[static_cast<std::size_t>(e.groups[v])];
      if (s.data() == nullptr) {
        out.vars[e.names[v]].clear();
        continue;
      }
      std::size_t from = static_cast<std::size_t>(s.data() - m.text.data());
      std::size_t to = from + s.size();
      if (!m.offsets.empty()) {
        from = m.offsets[from];
        to = m.offsets[to];
      }
      out.vars[e.names[v]] = std::string(path.substr(from, to - from));
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace perfplugin::http
