/*
 * Gives error values their default printing and defines the plain error that NewError makes, which
 * holds only its message.
 */
#include "pluginlib/exception/error.h"

namespace perfplugin {

// The plus flag is ignored, and verbs other than s and v append nothing.
void ErrorValue::Format(std::string& out, char verb, bool /*plus*/) const {
  if (verb == 's' || verb == 'v') out += Error();
}

namespace {

class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return message_; }

 private:
  const std::string message_;
};

}  // namespace

Error NewError(std::string message) {
  return std::make_shared<const PlainError>(std::move(message));
}

}  // namespace perfplugin
