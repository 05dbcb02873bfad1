// The standard-stream server: reads one HTTP/1.x request from a byte
// stream, routes it by its path, and writes one HTTP/1.1 response to another
// byte stream. In a run the streams are standard input and output
// (pluginlib/pluginUtils).
//
// One thread of control; the server takes no locks.
#pragma once

#include <memory>
#include <vector>

#include "pluginlib/plugin/protocol/http/buffered_reader.h"
#include "pluginlib/plugin/protocol/http/request_reader.h"
#include "pluginlib/plugin/protocol/http/router.h"
#include "pluginlib/plugin/protocol/protocol.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::http {

// ServerHTTPFactory
//
// Stateless.
class ServerHTTPFactory {
 public:
  // A new server reading requests from `req` and writing responses to `res`,
  // with no routes. Cannot fail.
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<stream::Reader> req,
                                              std::shared_ptr<stream::Writer> res) const;
};

// serverHTTP
//
// The only protocol::Server. States: made (no router), routes registered
// (further registrations append), request read.
class serverHTTP final : public protocol::Server {
 public:
  serverHTTP(std::shared_ptr<stream::Reader> req, std::shared_ptr<stream::Writer> res);

  // Reads one request through a new 4096-byte buffered reader (reqStream
  // itself when it is a buffered reader of at least that size; bytes a
  // previous call buffered are not seen otherwise), converts it
  // (newRequestFrom) and routes it: the first registered template, in
  // registration order, that matches the decoded path gives Route and
  // PathParams. No match, or no RegisterRoutes yet, leaves both null and is
  // no error. Fails with the reading errors of request_reader.h, unchanged.
  // The body is not read here: Body reads it later through the same buffer.
  Result<std::shared_ptr<protocol::Request>> ReceiveRequest() override;

  // Creates the router on the first call, then adds one entry per route, in
  // order. Unusable templates are kept and never match.
  void RegisterRoutes(const std::vector<std::shared_ptr<protocol::Route>>& newRoutes) override;

  // Writes `res` through responseSerializeRaw (response_writer.h). A null
  // `res` is an error and writes nothing.
  Error SendResponse(const std::shared_ptr<protocol::Response>& res) override;

 private:
  std::shared_ptr<stream::Reader> reqStream_;
  std::shared_ptr<stream::Writer> resStream_;
  // The route of each router entry, by entry index.
  std::vector<std::shared_ptr<protocol::Route>> routeMap_;
  std::unique_ptr<PathRouter> muxRouter_;
};

// newRequestFrom()
//
// A new request from one as read: Path is the target re-encoded
// (RequestTarget::String), Headers the remaining fields, Body the lazily read
// body, Params an empty table; Route and PathParams null.
std::shared_ptr<protocol::Request> newRequestFrom(RawRequest& raw);

}  // namespace perfplugin::http
