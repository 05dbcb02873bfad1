/*
 * Turns the bytes of one request into a RawRequest. ReadRequest takes the request line, and
 * ReadRequestAfterFirstLine splits it, parses the version and the target, reads the header section
 * into req.Header and adjusts it. Frame then picks the body reader from the remaining headers.
 * TransferEncoding and Trailer take their header out of the map as they read it, so later steps no
 * longer see it. The body shares the BufferedReader and reads nothing until a caller does.
 */
#include "pluginlib/plugin/protocol/http/request_reader.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pluginlib/plugin/protocol/http/header_section.h"
#include "pluginlib/plugin/protocol/http/request_body.h"
#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/quote.h"

namespace perfplugin::http {

using textutil::Quote;
using textutil::QuoteList;
namespace {

constexpr std::uint64_t kMaxVersionNumber = 1000000;

std::string_view TrimSpace(std::string_view s) {
  // Blanks plus tab, line feed, vertical tab, form feed and carriage return.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "HTTP/", then major and minor as decimal digits (no sign), each at most
// kMaxVersionNumber.
bool ParseVersion(std::string_view v, int& major, int& minor) {
  if (v.substr(0, 5) != "HTTP/") return false;
  // The first dot splits the version, so "HTTP/1.1.1" leaves "1.1" as the minor and fails. The
  // prefix holds no dot, so dot - 5 cannot underflow.
  std::size_t dot = v.find('.');
  if (dot == std::string_view::npos) return false;
  Result<std::uint64_t> ma = textutil::ParseUint64(v.substr(5, dot - 5));
  Result<std::uint64_t> mi = textutil::ParseUint64(v.substr(dot + 1));
  // Signs, empty parts and values over the bound are refused, as the version tests show; the bound
  // also keeps the casts to int in range.
  if (!ma.ok() || !mi.ok() || *ma > kMaxVersionNumber || *mi > kMaxVersionNumber) return false;
  major = static_cast<int>(*ma);
  minor = static_cast<int>(*mi);
  return true;
}

// A body length: an optional "+" and decimal digits, at most the largest
// signed 64-bit value. "-" is refused, even before a zero.
std::optional<std::uint64_t> ParseContentLength(std::string_view s) {
  // Only one "+" is taken off: "++1" and "+-1" leave a signed rest that is refused, and "+" alone
  // leaves nothing.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  Result<std::uint64_t> n = textutil::ParseUint64(s);
  if (!n.ok() || *n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return *n;
}

std::vector<std::string> SplitTrimmed(std::string_view s, bool lower) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t comma = s.find(',');
    std::string item(TrimSpace(s.substr(0, comma)));
    if (lower) {
      for (char& c : item) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      }
    }
    out.push_back(std::move(item));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// Reads "Transfer-Encoding" (removed in any case); true when the body is
// chunked.
Result<bool> TransferEncoding(RawRequest& req) {
  auto it = req.Header.find("Transfer-Encoding");
  if (it == req.Header.end()) return false;
  std::vector<std::string> values = std::move(it->second);
  req.Header.erase(it);
  bool atLeast11 = req.ProtoMajor > 1 || (req.ProtoMajor == 1 && req.ProtoMinor >= 1);
  // Below HTTP/1.1 the header is still dropped, so a coding such as gzip neither fails nor frames
  // the body.
  if (!atLeast11 || values.empty()) return false;
  std::vector<std::string> codings;
  // Only the first Transfer-Encoding value is looked at. Its items are lower-cased, so "GZip" is
  // reported as "gzip", and an empty item from "chunked," is an unsupported coding.
  for (std::string& item : SplitTrimmed(values[0], true)) {
    // Items after "identity" are not checked, so "identity, gzip" is simply not chunked.
    if (item == "identity") break;
    if (item != "chunked") return NewError("unsupported transfer encoding " + Quote(item));
    codings.push_back(std::move(item));
  }
  if (codings.size() > 1) {
    std::string joined;
    for (const std::string& c : codings) joined += (joined.empty() ? "" : ",") + c;
    return NewError("too many transfer encodings " + Quote(joined));
  }
  if (codings.empty()) return false;
  // A chunked body ignores Content-Length, so the header is removed before Frame looks for it.
  req.Header.erase("Content-Length");
  return true;
}

Error Trailer(RawRequest& req, bool chunked) {
  auto it = req.Header.find("Trailer");
  if (it == req.Header.end()) return nullptr;
  std::vector<std::string> values = std::move(it->second);
  req.Header.erase(it);
  for (const std::string& v : values) {
    for (const std::string& item : SplitTrimmed(v, false)) {
      if (item.empty()) continue;
      std::string key = CanonicalHeaderKey(item);
      // Every item of every value is checked before the chunked test, so a forbidden name is
      // reported even without chunked coding.
      if (key == "Transfer-Encoding" || key == "Trailer" || key == "Content-Length") {
        return NewError("bad trailer key " + Quote(key));
      }
    }
  }
  if (!chunked) return NewError("trailer header without chunked transfer encoding");
  return nullptr;
}

// Body framing, in this order: transfer coding, repeated lengths, HEAD,
// trailer, then chunked or length or nothing.
Error Frame(RawRequest& req, const std::shared_ptr<BufferedReader>& r) {
  // Runs first, so a chunked request has no Content-Length left for the checks below.
  Result<bool> chunked = TransferEncoding(req);
  if (!chunked.ok()) return chunked.error();

  auto cl = req.Header.find("Content-Length");
  if (cl != req.Header.end() && cl->second.size() > 1) {
    std::string first(TrimSpace(cl->second[0]));
    for (const std::string& v : cl->second) {
      if (TrimSpace(v) != first) {
        return NewError("http: message cannot contain multiple Content-Length headers; got " +
                        QuoteList(cl->second));
      }
    }
    cl->second = {first};
  }

  bool head = req.Method == "HEAD";
  // Only the exact text "0" is allowed on HEAD, so "00" and "+0" fail.
  if (head && cl != req.Header.end() && !(cl->second.size() == 1 && cl->second[0] == "0")) {
    return NewError("http: method cannot contain a Content-Length; got " + QuoteList(cl->second));
  }

  if (Error err = Trailer(req, *chunked)) return err;

  // The body is empty by default, so a HEAD request, even a chunked one, has no body and its bytes
  // stay unread.
  req.Body = NewEmptyBody();
  if (head) return nullptr;
  if (*chunked) {
    req.Body = NewChunkedBody(r);
    return nullptr;
  }
  if (cl == req.Header.end()) return nullptr;
  std::string_view value = cl->second.empty() ? std::string_view() : TrimSpace(cl->second[0]);
  if (value.empty()) {
    req.Header.erase(cl);
    return nullptr;
  }
  std::optional<std::uint64_t> n = ParseContentLength(value);
  if (!n) return NewError("bad Content-Length " + Quote(value));
  // A length of zero keeps the empty body instead of a LengthBody.
  if (*n > 0) req.Body = NewLengthBody(r, *n);
  return nullptr;
}

Result<RawRequest> ReadRequestAfterFirstLine(const std::shared_ptr<BufferedReader>& r,
                                             const std::string& line) {
  std::size_t s1 = line.find(' ');
  std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string::npos) return NewError("malformed HTTP request " + Quote(line));
  RawRequest req;
  req.Method = line.substr(0, s1);
  std::string_view target = std::string_view(line).substr(s1 + 1, s2 - s1 - 1);
  // This is everything after the second blank, so a further blank ends up in the version and fails
  // there.
  std::string_view version = std::string_view(line).substr(s2 + 1);
  if (!ParseVersion(version, req.ProtoMajor, req.ProtoMinor)) {
    return NewError("malformed HTTP version " + Quote(version));
  }
  Result<RequestTarget> url = ParseRequestTarget(target, req.Method == "CONNECT");
  if (!url.ok()) return url.error();
  req.URL = std::move(*url);

  if (Error err = ReadHeaderSection(*r, req.Header)) return err;
  req.Header.erase("Host");
  auto pragma = req.Header.find("Pragma");
  if (pragma != req.Header.end() && !pragma->second.empty() && pragma->second[0] == "no-cache" &&
      req.Header.count("Cache-Control") == 0) {
    req.Header["Cache-Control"] = {"no-cache"};
  }
  if (Error err = Frame(req, r)) return err;
  return req;
}

}  // namespace

Result<RawRequest> ReadRequest(const std::shared_ptr<BufferedReader>& r) {
  std::string line;
  // This is the only place where ErrEOF() reaches the caller: the input ended before any byte of
  // the request.
  if (Error err = ReadLine(*r, line)) return err;
  Result<RawRequest> req = ReadRequestAfterFirstLine(r, line);
  // Once the request line is in, the end of the input is premature.
  if (!req.ok() && req.error() == stream::ErrEOF()) return stream::ErrUnexpectedEOF();
  return req;
}

}  // namespace perfplugin::http
