/*
 * Adapts an HTTP/1.x byte stream to the protocol server interface. The factory pairs a request
 * reader with a response writer, ReceiveRequest parses and routes one request, and SendResponse
 * serializes one reply. Routes must be registered before ReceiveRequest for it to match them.
 */
#include "pluginlib/plugin/protocol/http/server_http.h"

#include "pluginlib/plugin/protocol/http/response_writer.h"

namespace perfplugin::http {

std::shared_ptr<protocol::Server> ServerHTTPFactory::GetServer(
    std::shared_ptr<stream::Reader> req, std::shared_ptr<stream::Writer> res) const {
  return std::make_shared<serverHTTP>(std::move(req), std::move(res));
}

serverHTTP::serverHTTP(std::shared_ptr<stream::Reader> req, std::shared_ptr<stream::Writer> res)
    : reqStream_(std::move(req)), resStream_(std::move(res)) {}

std::shared_ptr<protocol::Request> newRequestFrom(RawRequest& raw) {
  auto req = std::make_shared<protocol::Request>();
  req->Path = raw.URL.String();
  req->Headers = std::move(raw.Header);
  req->Body = std::move(raw.Body);
  return req;
}

Result<std::shared_ptr<protocol::Request>> serverHTTP::ReceiveRequest() {
  auto buffered = std::dynamic_pointer_cast<BufferedReader>(reqStream_);
  // A plain stream, or a buffered reader smaller than the default size, gets a fresh wrapper on
  // every call, so any bytes that wrapper read ahead are not seen by the next call.
  if (buffered == nullptr || buffered->Size() < BufferedReader::kDefaultSize) {
    buffered = std::make_shared<BufferedReader>(reqStream_);
  }
  Result<RawRequest> raw = ReadRequest(buffered);
  if (!raw.ok()) return raw.error();
  std::shared_ptr<protocol::Request> req = newRequestFrom(*raw);
  if (muxRouter_ == nullptr) return req;
  // Matching uses the decoded path, not req->Path. raw->URL is still intact here because
  // newRequestFrom moved only Header and Body out of raw.
  if (auto match = muxRouter_->Find(raw->URL.Path)) {
    req->Route = routeMap_[match->entry];
    req->PathParams = std::make_shared<std::map<std::string, std::string>>(std::move(match->vars));
  }
  return req;
}

void serverHTTP::RegisterRoutes(const std::vector<std::shared_ptr<protocol::Route>>& newRoutes) {
  if (muxRouter_ == nullptr) muxRouter_ = std::make_unique<PathRouter>();
  for (const auto& route : newRoutes) {
    // A null route still adds an empty template, so router entry indices stay aligned with
    // routeMap_ positions.
    std::size_t entry = muxRouter_->Add(route ? route->Path : std::string());
    routeMap_.resize(entry + 1);
    routeMap_[entry] = route;
  }
}

Error serverHTTP::SendResponse(const std::shared_ptr<protocol::Response>& res) {
  if (res == nullptr) return NewError("no response to send");
  return responseSerializeRaw(*res, *resStream_);
}

}  // namespace perfplugin::http
