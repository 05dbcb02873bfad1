// Error values and the result type shared by every module.
//
// An operation that can fail returns an Error (null when it succeeded) or a
// Result<T> holding either its value or a non-null Error. Errors are never
// thrown across modules. An Error points to an immutable ErrorValue that may
// be shared freely between threads and holders.
//
// Two kinds of error values exist:
//   - plain errors (NewError): a message text, as an operating-system or
//     decoder failure gives;
//   - coded errors (exception::New, exception.h): a code, an optional inner
//     error and the call stack captured where the value was made.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace perfplugin {

// ErrorValue
//
// The interface of every error. Error() is the error's text: the message of a
// plain error, the code alone of a coded error.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;

  virtual std::string Error() const = 0;

  // Appends the printed form for the format verb `verb` ('s', 'v', 'd', ...)
  // to `out`; `plus` is the "+" flag. The default prints the message text for
  // s and v (with or without plus) and nothing for other verbs. The
  // formatting facility (pluginlib/fmtverbs) hands every verb of an error
  // here, so a plain error under any other verb prints nothing.
  virtual void Format(std::string& out, char verb, bool plus) const;
};

// Null means "no error".
using Error = std::shared_ptr<const ErrorValue>;

// NewError()
//
// A plain error whose text is `message`.
Error NewError(std::string message);

// Result<T>
//
// Either a value or a non-null Error, never both. Operations whose contract
// hands back data together with an error (a partial read, the output of a
// failed command) return a struct of their own instead.
template <typename T>
class [[nodiscard]] Result {
 public:
  // A value: ok() is true.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // An error: REQUIRES: err is not null.
  template <typename E,
            typename = std::enable_if_t<std::is_convertible_v<E, Error> &&
                                        !std::is_convertible_v<E, T>>>
  Result(E err) : err_(std::move(err)) {  // NOLINT: implicit by design
    assert(err_ != nullptr);
  }

  [[nodiscard]] bool ok() const { return err_ == nullptr; }
  const Error& error() const { return err_; }

  // REQUIRES: ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace perfplugin
