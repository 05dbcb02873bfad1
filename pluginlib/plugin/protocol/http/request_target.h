// The request target: parsing the target of a request line and writing it
// back in escaped form.
//
// Accepted targets: a path beginning with "/" (with an optional "?" and
// query), "*", and the absolute form "scheme://host[:port]/path?query"
// (userinfo before the host allowed). A CONNECT request's target that does
// not begin with "/" is a host and port alone: anything after them is
// checked like the rest of an absolute target but dropped, so the path and
// the query stay empty. Percent-escapes in the path
// are decoded; the query is kept as received.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::http {

struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;
};

// RequestTarget
//
// The parts of a parsed target. Path is decoded; RawPath is the path as
// received when that differs from the standard escaping of Path.
struct RequestTarget {
  std::string Scheme;  // lower case; empty for the usual "/..." target
  std::string Opaque;  // "scheme:rest" where rest does not begin with "/"
  std::optional<Userinfo> User;
  std::string Host;  // decoded, with the port
  std::string Path;
  std::string RawPath;
  std::string RawQuery;
  bool ForceQuery = false;  // a "?" with an empty query

  // The path in escaped form: RawPath when it is a valid escaped form of
  // Path, otherwise Path escaped again.
  std::string EscapedPath() const;

  // The whole target re-encoded: "scheme://host" (or "//host" for a CONNECT
  // target), the escaped path, then "?" and the raw query when the target had
  // a "?".
  std::string String() const;
};

// ParseRequestTarget()
//
// Parses `target`; `connect` is true for the method CONNECT. Fails with
// "parse <target>: <reason>", the reasons being "empty url", "invalid URI for
// request", "invalid URL escape <quoted>", "missing protocol scheme",
// "invalid control character in URL", "missing ']' in host", "invalid port
// <quoted> after host", "invalid character <quoted> in host name" and
// "invalid userinfo".
Result<RequestTarget> ParseRequestTarget(std::string_view target, bool connect);

}  // namespace perfplugin::http
