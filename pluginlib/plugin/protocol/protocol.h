// The plugin protocol records.
//
// A run carries one request in and one response out. The server
// (pluginlib/plugin/protocol/http) reads the request from standard input,
// fills a Request, matches its path against the registered Routes and hands
// it to the matching route's handler; the handler (or the listener, when the
// handler gave none or failed) hands a Response back to the server, which
// writes it to standard output.
//
// The records are plain data; the only behaviour here is Response::SetError,
// which turns a response into an error response: a status code, an
// error-code header and a plain-text body holding the error's full report.
//
// Records are shared by std::shared_ptr and never copied by the system. Only
// the run's one thread of control touches them; nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::protocol {

// A header name, used exactly as stored: nothing in this module folds case.
using HeaderKey = std::string;

// Header name to its values, in order. A name with several values is sent as
// several header lines. The table orders names by byte order ("Z" before
// "a"), which is the order the response writer sends them in.
using Headers = std::map<HeaderKey, std::vector<std::string>>;

// The request's query parameters: the server creates the table empty and
// nothing in the system fills or reads it.
using Parameters = std::map<std::string, std::vector<std::string>>;

// The HTTP status code of a response. The system uses 200, 404 (no route
// matched) and 500 (any other failure).
using ResponseStatus = std::int32_t;

// Header names the system puts into responses, exactly in this case.
inline constexpr std::string_view kHeaderContentType = "Content-Type";
inline constexpr std::string_view kHeaderErrorCode = "Quillmore-Plugin-Error-Code";
inline constexpr std::string_view kHeaderBrokerPath = "Quillmore-Plugin-Broker-Path";
inline constexpr std::string_view kHeaderPersistData = "Quillmore-Plugin-Persist-Data";

struct Request;
struct Response;
struct Route;

// HandleRoute
//
// A route handler. On success it returns the response to send; a null
// response with no error is allowed (the listener then answers on its own).
// On failure it returns the error and no response.
using HandleRoute = std::function<Result<std::shared_ptr<Response>>(std::shared_ptr<Request>)>;

// Request
//
// One received request, filled by the server.
struct Request {
  // The request target as the server re-encodes it: escaped path, then "?"
  // and the query text when the target had a "?". Informational only; routing
  // uses the decoded path.
  std::string Path;
  // The header fields with canonical names ("Content-Type"), less "Host",
  // "Transfer-Encoding" and "Trailer", which the server removes.
  protocol::Headers Headers;
  // The request body, read lazily from the server's input stream. Never null:
  // a request without a body yields the end at once. Nobody closes it.
  std::shared_ptr<stream::Reader> Body;
  // Always present and empty.
  Parameters Params;
  // The registered route whose path template matched; null when none matched
  // or no route was registered.
  std::shared_ptr<protocol::Route> Route;
  // Template variable name to the text it matched; present (possibly empty)
  // exactly when Route is not null.
  std::shared_ptr<std::map<std::string, std::string>> PathParams;
};

// Response
//
// One answer, normal or error, built by a handler or by the listener and
// read once by the server.
struct Response {
  // Header fields to send; names go out exactly as stored.
  protocol::Headers Headers;
  // The body, copied to the output to its end; null means an empty body.
  std::shared_ptr<stream::Reader> Body;
  ResponseStatus Status = 200;

  // SetError()
  //
  // Turns this response into an error response, in place:
  //   - Status becomes `code`;
  //   - with a null `rootCause`, the header "Quillmore-Plugin-Error-Code" is
  //     set to its own name and nothing else changes;
  //   - otherwise "Quillmore-Plugin-Error-Code" is set to rootCause's text
  //     (a coded error's code, a plain error's message), "Content-Type" to
  //     "text/plain", and Body to rootCause printed with %+v (a coded error's
  //     full report, ending in a line feed; a plain error's message, with no
  //     line feed). When Body was not null, the new body continues with
  //     "\nContent (Base64 Encoded):\n" and the old body's bytes in standard
  //     Base64 (RFC 4648, "=" padding, no line breaks).
  // Setting a header replaces that name's values; other headers stay. A read
  // error of the old body is ignored: the Base64 text covers the bytes read
  // before it. Cannot fail.
  void SetError(ResponseStatus code, const Error& rootCause);
};

// Route
//
// A path template and the handler for requests whose path matches it. The
// template syntax is the server's (pluginlib/plugin/protocol/http/router.h).
struct Route {
  std::string Path;
  HandleRoute Handle;
};

// Server
//
// The server over a pair of byte streams; http::serverHTTP is the only
// implementation. A run calls RegisterRoutes, then ReceiveRequest once, then
// SendResponse once.
class Server {
 public:
  virtual ~Server() = default;

  // Reads one request and matches its path against the registered routes.
  // A path that matches no route is not an error: Route stays null. Fails
  // with the reading error when the request cannot be read.
  [[nodiscard]] virtual Result<std::shared_ptr<Request>> ReceiveRequest() = 0;

  // Adds the routes, in order, after those registered before. Reports
  // nothing: a route with an unusable template is kept but never matches.
  virtual void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& newRoutes) = 0;

  // Writes `res` as one HTTP/1.1 response message. Returns the body read
  // error (nothing written), the first write error, or a length mismatch.
  [[nodiscard]] virtual Error SendResponse(const std::shared_ptr<Response>& res) = 0;
};

}  // namespace perfplugin::protocol
