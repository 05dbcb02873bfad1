// Writing one response as an HTTP/1.1 message.
#pragma once

#include <string>

#include "pluginlib/exception/error.h"
#include "pluginlib/plugin/protocol/protocol.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::http {

// StatusText()
//
// The registered reason phrase of `code` ("OK", "Not Found", "Internal
// Server Error"), or "status code <code>" for a code without one.
std::string StatusText(int code);

// responseSerializeRaw()
//
// Writes `res` to `dst`. The body is read to its end first; a read error ends
// the operation with that error and nothing written. Then, as one series of
// writes with nothing buffered:
//   "HTTP/1.1 <code, at least 3 digits> <reason>\r\n"   (status 0 goes as 200)
//   "Connection: close\r\n"
//   one "<name>: <value>\r\n" per value, names in byte order and as stored,
//     values with CR and LF turned into blanks and trimmed of blanks, tabs,
//     CR and LF; names with no values, and "Content-Length",
//     "Transfer-Encoding" and "Trailer", give no line
//   "\r\n", then the body bytes unchanged, in pieces of at most 32 KiB.
// A status 200 response with a non-empty body and neither a "Content-Type"
// nor a non-empty "Transfer-Encoding" gets a "Content-Type" sniffed from the
// first piece of its body (sniff.h).
//
// A "Content-Length" of N > 0 in the headers replaces "Connection: close"
// with "Content-Length: N", writes at most N body bytes and, when the body's
// length is not N, returns "http: ContentLength=N with Body length <length>"
// after writing. A "Content-Length" of 0 with an empty body drops
// "Connection: close" and adds "Content-Length: 0" after the fields (not for
// statuses 100-199, 204 and 304). A value that is not a number, or is
// negative, is ignored, as is 0 with a non-empty body.
//
// Returns the first write error; what was written stays written.
[[nodiscard]] Error responseSerializeRaw(const protocol::Response& res, stream::Writer& dst);

}  // namespace perfplugin::http
