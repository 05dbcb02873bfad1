#include "pluginlib/plugin/protocol/http/request_target.h"

#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/textutil/quote.h"

namespace perfplugin::http {

using textutil::Quote;
using textutil::QuoteList;
namespace {

enum class Mode { kPath, kHost, kZone, kUserPassword };

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, the port's ":" and the brackets of an IPv6 literal.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      if (mode == Mode::kPath) return c == '?';
      if (mode == Mode::kUserPassword) return c == '@' || c == '/' || c == '?' || c == ':';
      return true;
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

Error EscapeError(std::string_view s) { return NewError("invalid URL escape " + Quote(s)); }

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      unsigned char v = Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]);
      // A host may escape only non-ASCII bytes, and "%25" for the "%" that
      // starts an IPv6 zone.
      if (mode == Mode::kHost && v < 0x80 && s.substr(i, 3) != "%25") {
        return EscapeError(s.substr(i, 3));
      }
      if (mode == Mode::kZone && s.substr(i, 3) != "%25" && v != ' ' &&
          ShouldEscape(v, Mode::kHost)) {
        return EscapeError(s.substr(i, 3));
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return NewError("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    out += s[i];
    ++i;
  }
  return out;
}

bool ValidEncodedPath(std::string_view s) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
    }
    if (ShouldEscape(static_cast<unsigned char>(ch), Mode::kPath)) return false;
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error InvalidPort(std::string_view colonPort) {
  return NewError("invalid port " + Quote(colonPort) + " after host");
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return NewError("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return InvalidPort(colonPort);
    // An IPv6 zone ("%25" and its name) may escape any byte a host name may
    // hold.
    std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> a = Unescape(host.substr(0, zone), Mode::kHost);
      if (!a.ok()) return a.error();
      Result<std::string> b = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!b.ok()) return b.error();
      Result<std::string> c = Unescape(host.substr(close), Mode::kHost);
      if (!c.ok()) return c.error();
      return *a + *b + *c;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return InvalidPort(host.substr(colon));
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
    }
    return false;
  }
  return true;
}

Error ParseAuthority(std::string_view authority, RequestTarget& t) {
  std::size_t at = authority.rfind('@');
  Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  t.Host = std::move(*host);
  if (at == std::string_view::npos) return nullptr;
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return NewError("invalid userinfo");
  Userinfo user;
  std::size_t colon = info.find(':');
  Result<std::string> name = Unescape(info.substr(0, colon), Mode::kUserPassword);
  if (!name.ok()) return name.error();
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    Result<std::string> pass = Unescape(info.substr(colon + 1), Mode::kUserPassword);
    if (!pass.ok()) return pass.error();
    user.password = std::move(*pass);
    user.passwordSet = true;
  }
  t.User = std::move(user);
  return nullptr;
}

// Splits "scheme:rest". A text that does not start with a valid scheme has
// none; a ":" in first place is an error.
Error SplitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return nullptr;
      continue;
    }
    if (c == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      scheme.assign(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    return nullptr;
  }
  return nullptr;
}

Error Parse(std::string_view raw, RequestTarget& t) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return NewError("invalid control character in URL");
    }
  }
  if (raw.empty()) return NewError("empty url");
  if (raw == "*") {
    t.Path = "*";
    return nullptr;
  }
  std::string_view rest;
  if (Error err = SplitScheme(raw, t.Scheme, rest)) return err;
  for (char& c : t.Scheme) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    t.RawQuery.assign(rest.substr(q + 1));
    t.ForceQuery = t.RawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (t.Scheme.empty()) return NewError("invalid URI for request");
    t.Opaque.assign(rest);
    return nullptr;
  }
  if (!t.Scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (Error err = ParseAuthority(authority.substr(0, slash), t)) return err;
  }
  Result<std::string> path = Unescape(rest, Mode::kPath);
  if (!path.ok()) return path.error();
  t.Path = std::move(*path);
  if (Escape(t.Path, Mode::kPath) != rest) t.RawPath.assign(rest);
  return nullptr;
}

}  // namespace

std::string RequestTarget::EscapedPath() const {
  if (!RawPath.empty() && ValidEncodedPath(RawPath)) {
    Result<std::string> p = Unescape(RawPath, Mode::kPath);
    if (p.ok() && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string RequestTarget::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!Host.empty() || !Path.empty() || User) out += "//";
      if (User) {
        out += Escape(User->username, Mode::kUserPassword);
        if (User->passwordSet) {
          out += ':';
          out += Escape(User->password, Mode::kUserPassword);
        }
        out += '@';
      }
      out += Escape(Host, Mode::kHost);
    }
    std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      // A first segment holding ":" would read as a scheme.
      std::size_t colon = path.find(':');
      if (colon != std::string::npos && path.find('/') > colon) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  return out;
}

Result<RequestTarget> ParseRequestTarget(std::string_view target, bool connect) {
  RequestTarget t;
  Error err;
  if (connect && (target.empty() || target[0] != '/')) {
    // A CONNECT target is a host and port: read it as the authority of an
    // absolute target, then drop the scheme again and whatever followed the
    // authority, so the path stays empty and no route can match.
    err = Parse("http://" + std::string(target), t);
    t.Scheme.clear();
    t.Path.clear();
    t.RawPath.clear();
    t.RawQuery.clear();
    t.ForceQuery = false;
  } else {
    err = Parse(target, t);
  }
  if (err) return fmtverbs::Errorf("parse %s: %s", target, err->Error());
  return t;
}

}  // namespace perfplugin::http
