// Reading one HTTP/1.x request: request line, header section and body
// framing. The body itself is read later, when a handler reads it.
#pragma once

#include <memory>
#include <string>

#include "pluginlib/exception/error.h"
#include "pluginlib/plugin/protocol/http/buffered_reader.h"
#include "pluginlib/plugin/protocol/http/request_target.h"
#include "pluginlib/plugin/protocol/protocol.h"

namespace perfplugin::http {

// RawRequest
//
// A request as read, before it becomes a protocol::Request.
struct RawRequest {
  std::string Method;  // as sent; never examined but for "HEAD" and "CONNECT"
  RequestTarget URL;
  int ProtoMajor = 1;
  int ProtoMinor = 1;
  // Canonical names, without "Host", "Transfer-Encoding" and "Trailer".
  protocol::Headers Header;
  // Never null; reads from the same buffered reader.
  std::shared_ptr<stream::Reader> Body;
};

// ReadRequest()
//
// Reads one request from `r`. Lines end at a line feed, a carriage return
// before it dropped. The request line is method, target and version split at
// the first two blanks; the version reads "HTTP/<major>.<minor>", each
// decimal digits only, from 0 to 1000000. "Content-Length" is an optional "+"
// and decimal digits, at most 2^63-1. After the header section "Host" is removed and "Pragma:
// no-cache" adds "Cache-Control: no-cache" when that is absent. The body is
// framed by "Transfer-Encoding: chunked" (HTTP/1.1 and later only) or
// "Content-Length"; without either it is empty. A HEAD request has no body.
//
// Errors, returned unchanged to the caller:
//   "EOF"                      input ends before the request line
//   "unexpected EOF"           input ends before the empty line (inside any
//                              line too: every line ends at a line feed)
//   "malformed HTTP request <quoted line>"
//   "malformed HTTP version <quoted version>"
//   "parse <target>: <reason>" (request_target.h)
//   "malformed MIME header line: <line>"
//   "unsupported transfer encoding <quoted coding>"
//   "too many transfer encodings <quoted codings joined by ",">"
//   "http: message cannot contain multiple Content-Length headers; got <list>"
//   "http: method cannot contain a Content-Length; got <list>"
//   "bad trailer key <quoted name>"
//   "trailer header without chunked transfer encoding"
//   "bad Content-Length <quoted value>"
// where <list> is the values, each quoted, blank-separated, in "[" "]".
Result<RawRequest> ReadRequest(const std::shared_ptr<BufferedReader>& r);

}  // namespace perfplugin::http
