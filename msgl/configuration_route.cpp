// The configuration update route.
//
// The body is one JSON object (or null); its members are merged into the
// object stored in the configuration file, recursively into nested objects,
// and the file is rewritten whole. Reading, merging, checking and rewriting
// happen under the exclusive lock of the configuration file, so updates of
// processes running at once all land; the path is resolved once, when the
// lock is taken, and the update reads and replaces that one file, whatever
// name (link, relative or absolute path) the command line gave it. A merged
// object that the next run's typed read of the configuration record would
// refuse, or whose text would be longer than 1 MiB, is not written: the file
// keeps its bytes and the update fails. The route never creates the
// configuration file: without one, the read fails first.
//
// The record cached for the run is not changed; the next run reads the new
// file.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/json/codec.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::msgl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string DescribeByte(char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

// The body as exactly one JSON value with nothing but blanks around it
// (unlike the file reader, which ignores what follows the first value): an
// object, or null (no object). Anything else is the decoder's plain error.
Result<std::optional<json::Object>> DecodeBody(std::string_view body) {
  Result<std::size_t> end = json::ScanValue(body);
  if (!end.ok()) return end.error();
  std::size_t rest = *end;
  while (rest < body.size() && IsBlank(body[rest])) ++rest;
  if (rest != body.size()) {
    return fmtverbs::Errorf("json: invalid character %s after top-level value at offset %d",
                            DescribeByte(body[rest]), rest);
  }
  const std::string_view value = body.substr(0, *end);
  if (json::Decoder(value).Peek() == json::Decoder::Token::kNull) {
    return std::optional<json::Object>();
  }
  json::Object request;
  if (Error err = json::DecodeText(value, &request)) return err;
  return std::optional<json::Object>(std::move(request));
}

Error Fail(Error cause) { return exception::New(kErrPluginMsgListener, std::move(cause)); }

}  // namespace

model::ProcessPerformance::Answer processPerformance::ProcessConfiguration(
    std::shared_ptr<protocol::Request> req) {
  std::string body;
  if (req && req->Body) {
    if (Error err = stream::ReadAll(*req->Body, body)) return Fail(err);
  }
  Result<std::optional<json::Object>> request = DecodeBody(body);
  if (!request.ok()) return Fail(request.error());

  std::shared_ptr<model::ConfigService> service = dep_->GetConfigService(dep_);
  Result<std::unique_ptr<model::ConfigFileLock>> lock = service->LockPerfPluginFile();
  if (!lock.ok()) return Fail(lock.error());
  const model::ConfigFileLock& held = **lock;
  Result<json::Object> stored = service->GetPerfPluginConfMap(held);
  if (!stored.ok()) return Fail(stored.error());
  if (request->has_value()) copyMapValue(*stored, std::move(**request));
  if (Error err = service->CheckPerfPluginMap(*stored)) return Fail(err);
  if (Error err = service->SetPerfPluginMap(held, *stored)) return Fail(err);

  auto res = std::make_shared<protocol::Response>();
  res->Status = 200;
  res->Headers[std::string(protocol::kHeaderContentType)] = {kContentTypeJSON};
  res->Body = std::make_shared<stream::StringReader>(kConfigSuccessBody);
  return res;
}

json::Object& copyMapValue(json::Object& currentConfigFile, json::Object&& newConfigValues) {
  // Pairs of objects still to merge. A pending pair points into maps whose
  // other members may still change, which std::map allows; its own member is
  // not replaced, because each key occurs once in a request object.
  struct Pending {
    json::Object* into;
    json::Object* from;
  };
  std::vector<Pending> pending{{&currentConfigFile, &newConfigValues}};
  while (!pending.empty()) {
    Pending p = pending.back();
    pending.pop_back();
    for (auto& [key, value] : *p.from) {
      auto it = p.into->find(key);
      if (it != p.into->end()) {
        json::Object* stored = it->second.get_if<json::Object>();
        json::Object* given = value.get_if<json::Object>();
        if (stored != nullptr && given != nullptr) {
          pending.push_back({stored, given});
          continue;
        }
      }
      p.into->insert_or_assign(key, std::move(value));
    }
  }
  return currentConfigFile;
}

}  // namespace perfplugin::msgl
