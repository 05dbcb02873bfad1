/*
 * Serves one request: it builds a server over the dependencies' reader and writer, registers
 * routes, receives the request and passes it to its Route's handler. Every path sends exactly one
 * response. Each failure sends an error response with status 500, or 404 when no route matched,
 * and returns that error.
 */
#include "msgl/listener.h"

#include <utility>

#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::msgl {

Error processPerformanceImpl::Process() {
  std::shared_ptr<stream::Reader> in = dependencies_->GetReader();
  std::shared_ptr<stream::Writer> out = dependencies_->GetWriter();
  server_ = dependencies_->GetServer(std::move(in), std::move(out));
  // Routes must be registered before the request is received, so that it can be matched to one.
  registerRoutes();

  Result<std::shared_ptr<protocol::Request>> req = server_->ReceiveRequest();
  if (!req.ok()) {
    // A failed read, such as a body shorter than its Content-Length, is wrapped under
    // kErrPluginMsgListener.
    Error err = exception::New(kErrPluginMsgListener, req.error());
    sendErrorResponse(500, nullptr, err);
    return err;
  }
  if (!(*req)->Route) {
    Error err = NewError(kErrInvalidPluginPath);
    sendErrorResponse(404, nullptr, err);
    return err;
  }
  model::ProcessPerformance::Answer answer = (*req)->Route->Handle(*req);
  if (!answer.ok()) {
    // The handler's error is sent and returned unchanged, without further wrapping.
    sendErrorResponse(500, nullptr, answer.error());
    return answer.error();
  }
  if (!*answer) {
    // Silence is never an answer: the agent waits for one response.
    Error err = exception::New(kErrPluginMsgListener);
    sendErrorResponse(500, nullptr, err);
    return err;
  }
  (void)server_->SendResponse(*answer);
  return nullptr;
}

void processPerformanceImpl::sendErrorResponse(protocol::ResponseStatus status,
                                               std::shared_ptr<protocol::Response> res,
                                               const Error& err) {
  // When no response is given, a fresh one carries the status and error.
  if (!res) res = std::make_shared<protocol::Response>();
  logger_->Logf(logging::kError, "Response failure: Status %d", status);
  res->SetError(status, err);
  (void)server_->SendResponse(res);
}

}  // namespace perfplugin::msgl
