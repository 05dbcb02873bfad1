#include "pluginlib/plugin/protocol/http/router.h"

#include <re2/re2.h>

#include <optional>
#include <string>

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

// Whether `pattern` holds "\C" (any one byte) where RE2 reads it as that:
// not escaped and not inside "\Q...\E". Only patterns RE2 accepts are asked,
// and RE2 refuses "\Q", "\E" and "\C" inside a class, where every backslash
// begins an escape of two bytes or more that holds no further backslash: so
// a class is read as plain text, with no rules of its own to get wrong.
bool HasAnyByte(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    if (p.compare(i, 2, "\\Q") == 0) {
      // Literal up to the first "\E", or to the end.
      std::size_t e = p.find("\\E", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else if (p[i] == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'C') return true;
      i += 2;  // the escaped character; what follows it ("\p{Greek}") holds no escape
    } else {
      ++i;
    }
  }
  return false;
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
  if (t.size() > kMaxTemplateBytes) {
    return NewError("path template of " + std::to_string(t.size()) + " bytes is longer than " +
                    std::to_string(kMaxTemplateBytes) + " bytes");
  }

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

  std::string expr = "^";
  std::size_t end = 0;
  int group = 1;
  for (auto [o, c] : vars) {
    std::string_view inner = std::string_view(t).substr(o + 1, c - o - 1);
    std::size_t colon = inner.find(':');
    std::string name(inner.substr(0, colon));
    std::string_view pattern = colon == std::string_view::npos ? kDefaultPattern : inner.substr(colon + 1);
    if (name.empty() || pattern.empty()) {
      return NewError("missing name or pattern in " + Quote(t.substr(o, c - o + 1)));
    }
    int innerGroups = 0;
    if (pattern != kDefaultPattern) {
      // Alone and in a group of its own: "?i" is no expression by itself,
      // yet "(?i)" is one, and inside the variable's group it would turn
      // into flags that change how the rest of the template matches; an
      // unterminated "\Q" is valid alone, but quotes the ")" of its group
      // and runs into what follows. A pattern valid both ways is valid
      // anchored too ("^" and "$" change no state the pattern reads), so
      // that third compile, costly for a large pattern, is not made.
      Error err;
      const std::string p(pattern);
      if (!CompileRegexp(p, t, err)) return err;
      auto grouped = CompileRegexp("(" + p + ")", t, err);
      if (!grouped) return err;
      // The path is matched by characters, a byte that is not UTF-8 being
      // one character of three bytes; one byte would split it.
      if (HasAnyByte(pattern)) {
        return NewError("invalid pattern in template " + Quote(t) +
                        ": \\C matches one byte, and paths are matched by characters");
      }
      // The pattern's own groups, without the one around it.
      innerGroups = grouped->NumberOfCapturingGroups() - 1;
    }
    expr += RE2::QuoteMeta(std::string_view(t).substr(end, o - end));
    expr += '(';
    expr += pattern;
    expr += ')';
    e.names.push_back(std::move(name));
    e.groups.push_back(group);
    // Groups inside the pattern come after the variable's own group.
    group += 1 + innerGroups;
    end = c + 1;
  }
  expr += RE2::QuoteMeta(std::string_view(t).substr(end));
  expr += '$';
  Error err;
  e.re = CompileRegexp(expr, t, err);
  if (err) return err;
  // A pattern can reach past its own group (an unterminated "\Q" quotes
  // the ")" that closes it and what follows); the groups then shift and the
  // variables would receive another variable's text.
  if (int found = e.re->NumberOfCapturingGroups(); found != group - 1) {
    return NewError("groups of template " + Quote(t) + " do not come out as counted: " +
                    std::to_string(found) + " in the expression, " + std::to_string(group - 1) +
                    " in the variables and their patterns");
  }
  // The last variable's group is the highest one read; the groups inside
  // its pattern come after it.
  e.submatches = e.groups.empty() ? 0 : e.groups.back() + 1;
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
    // Only the groups up to the last variable's: each further group costs
    // the engine memory and time for every step of the match.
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
      // A later place of the same name overwrites the earlier one.
      out.vars[e.names[v]] = std::string(path.substr(from, to - from));
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace perfplugin::http
