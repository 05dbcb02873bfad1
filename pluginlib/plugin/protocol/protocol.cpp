#include "pluginlib/plugin/protocol/protocol.h"

#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/plugin/protocol/base64.h"

namespace perfplugin::protocol {

void Response::SetError(ResponseStatus code, const Error& rootCause) {
  Status = code;
  if (rootCause == nullptr) {
    Headers[HeaderKey(kHeaderErrorCode)] = {std::string(kHeaderErrorCode)};
    return;
  }
  Headers[HeaderKey(kHeaderErrorCode)] = {rootCause->Error()};
  Headers[HeaderKey(kHeaderContentType)] = {"text/plain"};

  std::string body = fmtverbs::Sprintf("%+v", rootCause);
  if (Body != nullptr) {
    body += "\nContent (Base64 Encoded):\n";
    // A read failure ends the old body where it stopped; the error response
    // must still go out.
    std::string old;
    (void)stream::ReadAll(*Body, old);
    Base64Encode(old, body);
  }
  Body = std::make_shared<stream::StringReader>(std::move(body));
}

}  // namespace perfplugin::protocol
