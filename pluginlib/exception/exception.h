// Coded error value.
//
// exception::New makes the error value of the whole system: an error code (a
// short identifier such as "ErrPluginService"), the error of the layer below
// (optional) and the call stack of the place where it was made. The value
// never changes once made and is shared by reference.
//
// Printed through the formatting facility (pluginlib/fmtverbs) it has three
// forms:
//   %s   the code and a line feed;
//   %v   the summary report: the code, the first captured frame, then the
//        inner error's %v form and a line feed;
//   %+v  the full report: as %v with every captured frame and the inner
//        error's %+v form.
// Any other verb prints nothing. A frame is two lines:
//   "\t\t<function>\n\t<source path>:<line>\n"
// or "\t\tunknown:0\n" when no function is known for the address. The line is
// the line of the call (the return address less one byte is looked up).
// Symbols are looked up only when a report is printed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pluginlib/exception/error.h"

namespace perfplugin::exception {

// The extra data of a value. No operation of the system attaches any, so
// every value made by New has none.
using Data = std::map<std::string, std::string>;

// Exception
//
// The interface of a coded error. Error() is the code alone.
class Exception : public ErrorValue {
 public:
  // Absent (null) for every value made by New.
  virtual std::shared_ptr<const Data> GetData() const = 0;
  virtual std::string GetErrorCode() const = 0;
  // The wrapped error, or null.
  virtual const perfplugin::Error& GetInnerError() const = 0;
};

using ExceptionPtr = std::shared_ptr<const Exception>;

// New()
//
// A coded error with code `errCode` wrapping `innerErr` (null where the error
// starts here). Captures up to 32 return addresses of the calling thread; the
// first is the return point in the function that called New. Cannot fail.
[[gnu::noinline]] ExceptionPtr New(std::string errCode,
                                   perfplugin::Error innerErr = nullptr);

// AsException()
//
// The coded error behind `err`, or null when `err` is null or a plain error.
ExceptionPtr AsException(const perfplugin::Error& err);

}  // namespace perfplugin::exception
