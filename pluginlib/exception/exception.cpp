/*
 * Builds coded errors. New records its caller's return address and passes it to newException,
 * which captures the stack from there and wraps code, inner error, stack and data in an immutable
 * ExceptionImpl. Format renders the %s and %v forms and calls the inner error's Format with v, so
 * a chain prints level by level. AsException recovers the coded interface from a generic Error by
 * a dynamic cast.
 */
#include "pluginlib/exception/exception.h"

#include "pluginlib/exception/exception_internal.h"
#include "pluginlib/exception/stack.h"

namespace perfplugin::exception {
namespace {

class ExceptionImpl final : public Exception {
 public:
  ExceptionImpl(std::string code, perfplugin::Error inner, Stack callers,
                std::shared_ptr<const Data> data)
      : errorCode_(std::move(code)),
        inner_(std::move(inner)),
        callers_(std::move(callers)),
        data_(std::move(data)) {}

  std::string Error() const override { return errorCode_; }
  std::shared_ptr<const Data> GetData() const override { return data_; }
  std::string GetErrorCode() const override { return errorCode_; }
  const perfplugin::Error& GetInnerError() const override { return inner_; }

  // %s prints only the code and a line feed. %v prints the code, the data map when it is
  // non-empty, the frames, then the inner error. For example, New("A", NewError("m")) under %v
  // gives "A\n", one frame, "m", then "\n".
  void Format(std::string& out, char verb, bool plus) const override {
    if (verb == 's') {
      out += errorCode_;
      out += '\n';
      return;
    }
    if (verb != 'v') return;
    out += errorCode_;
    out += '\n';
    if (data_ && !data_->empty()) {
      out += "\tdata-map[";
      bool first = true;
      for (const auto& [k, v] : *data_) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        out += v;
      }
      out += "]\n";
    }
    // The plus flag decides whether every captured frame is printed or only the first.
    callers_.Format(out, plus);
    if (inner_) {
      inner_->Format(out, 'v', plus);
      // This line feed ends the inner error's text, so each wrapping level adds exactly one empty
      // line at the end of a report.
      out += '\n';
    }
  }

 private:
  const std::string errorCode_;
  const perfplugin::Error inner_;
  const Stack callers_;
  const std::shared_ptr<const Data> data_;
};

}  // namespace

ExceptionPtr newException(std::string code, perfplugin::Error inner,
                          std::shared_ptr<const Data> data,
                          std::uintptr_t caller_return_address) {
  // Frames: Capture, newException, New; the caller's frame follows.
  Stack callers = Stack::Capture(caller_return_address, /*skip=*/2);
  return std::make_shared<const ExceptionImpl>(std::move(code), std::move(inner),
                                               std::move(callers), std::move(data));
}

ExceptionPtr New(std::string errCode, perfplugin::Error innerErr) {
  // New is noinline, so return address 0 is the return point in New's caller. That frame becomes
  // the first frame of the stack.
  auto ra = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  return newException(std::move(errCode), std::move(innerErr), nullptr, ra);
}

// A null `err` or a plain error gives null.
ExceptionPtr AsException(const perfplugin::Error& err) {
  return std::dynamic_pointer_cast<const Exception>(err);
}

}  // namespace perfplugin::exception
