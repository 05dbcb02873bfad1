/*
 * Implements the JSON entry points over two helpers: EncodeAll builds the whole text before
 * anything is written, and DecodeFirstValue checks, scans and decodes the first value. Deserialize
 * reads the entire stream first and passes its read error along with the bytes. ReadFile and
 * ReadString pass through DeserializeBytes. WriteFile hands the finished text to
 * internal::ReplaceContent with the system file system.
 */
#include "pluginlib/json/json.h"

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/file_replace.h"
#include "pluginlib/osfile/osfile.h"

namespace perfplugin::json {
namespace {

// Returns data.size() when only spaces, tabs, CRs and LFs are present; for example, "  \n1" gives
// 3.
std::size_t FirstNonBlank(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() &&
         (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) {
    ++i;
  }
  return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Steps 2 to 4 of Deserialize over the bytes read so far; `read_err` is the
// failure that ended reading (null at the end of the input).
Error DecodeFirstValue(const AnyTarget& target, std::string_view data, const Error& read_err) {
  std::size_t first = FirstNonBlank(data);
  // An empty or all-blank input, or a closing bracket first, gets JSONInvalidStream here rather
  // than a decoder error from ScanValue.
  if (first == data.size() || data[first] == ']' || data[first] == '}') {
    return exception::New(kJSONInvalidStream);
  }
  // Only the bytes up to the end ScanValue reports reach the target, so anything after the first
  // value is ignored.
  Result<std::size_t> end = ScanValue(data);
  if (read_err) {
    // The value counts only when it was complete before the failure; a
    // number at the very end might have gone on.
    if (!end.ok() || (*end == data.size() && IsDigit(data.back()))) {
      return exception::New(kJSONFailedToDeserialize, read_err);
    }
  }
  if (!end.ok()) return exception::New(kJSONFailedToDeserialize, end.error());
  // DecodeFrom requires a text ScanValue accepted, so it runs only after the scan succeeded.
  if (Error err = target.DecodeFrom(data.substr(0, *end))) {
    return exception::New(kJSONFailedToDeserialize, err);
  }
  return nullptr;
}

// The complete text of `v`, or "ErrJSONFailedToSerialize" around the
// encoder's error (a text longer than `max_length` bytes included).
Result<std::string> EncodeAll(const AnyValue& v, std::size_t max_length = kNoLengthLimit) {
  std::string text;
  if (Error err = v.EncodeTo(&text, max_length)) {
    return exception::New(kErrJSONFailedToSerialize, err);
  }
  return text;
}


class deserializerJSONImpl final : public DeserializerJSON {
 public:
  Error ReadFile(AnyTarget tObject, const std::string& filePath) override {
    return ReadFile(tObject, filePath, osfile::kNoLengthLimit);
  }

  Error ReadFile(AnyTarget tObject, const std::string& filePath, std::size_t maxLength) override {
    // An empty path fails before the file system is touched.
    if (filePath.empty()) return exception::New(kJSONEmptyFilePath);
    Result<std::string> data = osfile::ReadWholeFile(filePath, maxLength);
    // A read failure is reported before the target is looked at; a null target is caught later, in
    // DeserializeBytes.
    if (!data.ok()) return exception::New(kJSONInvalidFilePathOrUnableToRead, data.error());
    return DeserializeBytes(tObject, *data);
  }

  Error ReadString(AnyTarget tObject, const std::string& data) override {
    if (data.empty()) return exception::New(kJSONBlankString);
    return DeserializeBytes(tObject, data);
  }
};

class serializerJSONImpl final : public SerializerJSON {
 public:
  Result<std::string> WriteByteStream(AnyValue tObject) override {
    return WriteByteStream(tObject, kNoLengthLimit);
  }

  Result<std::string> WriteByteStream(AnyValue tObject, std::size_t maxLength) override {
    // The text is built in memory whole, so there is no buffer to flush and
    // "ErrFlushData" cannot arise.
    return EncodeAll(tObject, maxLength);
  }

  Error WriteFile(const std::string& filePath, AnyValue tObject) override {
    return WriteFile(filePath, tObject, kNoLengthLimit);
  }

  Error WriteFile(const std::string& filePath, AnyValue tObject, std::size_t maxLength) override {
    if (filePath.empty()) return exception::New(kJSONEmptyFilePath);
    // The whole text is encoded before the file is touched, so an encoding or length failure
    // leaves the file unchanged; that error is already coded and is returned as is.
    Result<std::string> text = EncodeAll(tObject, maxLength);
    if (!text.ok()) return text.error();
    return internal::ReplaceContent(internal::SystemFileSystem(), filePath, *text);
  }
};

}  // namespace

Error Deserialize(AnyTarget tObject, stream::Reader& stream) {
  // A null target fails before the stream is read.
  if (tObject.is_null()) return exception::New(kJSONNotAPointerOrNil);
  std::string data;
  // ReadAll keeps the bytes read before a failure; DecodeFirstValue decides whether they hold a
  // complete value.
  Error read_err = stream::ReadAll(stream, data);
  return DecodeFirstValue(tObject, data, read_err);
}

Error DeserializeBytes(AnyTarget tObject, std::string_view data) {
  if (tObject.is_null()) return exception::New(kJSONNotAPointerOrNil);
  return DecodeFirstValue(tObject, data, nullptr);
}

Error Serialize(stream::Writer& w, AnyValue v) {
  Result<std::string> text = EncodeAll(v);
  if (!text.ok()) return text.error();
  // The complete text goes to the writer in one write, and nothing is written when encoding fails.
  if (Error err = w.Write(*text)) return exception::New(kErrJSONFailedToSerialize, err);
  return nullptr;
}

std::string ResolveFilePath(const std::string& path) { return internal::ResolveTarget(path); }

std::size_t RemoveLeftTemporaries(const std::string& resolvedPath) {
  return internal::RemoveLeftTemporaries(internal::SystemFileSystem(), resolvedPath);
}

std::shared_ptr<DeserializerJSON> FactoryJSONImpl::GetDeserializerJSON() const {
  return std::make_shared<deserializerJSONImpl>();
}

std::shared_ptr<SerializerJSON> FactoryJSONImpl::GetSerializerJSON() const {
  return std::make_shared<serializerJSONImpl>();
}

}  // namespace perfplugin::json
