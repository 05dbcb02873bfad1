// Helpers shared by the JSON tests.
#pragma once

#include <string>

#include "pluginlib/exception/error.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::json::testing {

// Code and inner error text of a coded error ("" for none).
struct Coded {
  std::string code;
  std::string inner;
};

inline Coded Describe(const Error& err) {
  if (err == nullptr) return {"<nil>", ""};
  auto ex = exception::AsException(err);
  if (ex == nullptr) return {"(plain) " + err->Error(), ""};
  return {ex->GetErrorCode(), ex->GetInnerError() ? ex->GetInnerError()->Error() : ""};
}

}  // namespace perfplugin::json::testing
