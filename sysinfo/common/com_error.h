// The error text of a failed COM or WMI call.
//
// A backend that makes the real calls turns every failure code into an error
// with this rule, so that callers see the same texts on every platform:
//   - the system's message text for the code (inserts ignored, at most 300
//     UTF-16 units, trailing carriage returns and line feeds removed),
//     followed by " (" + description + ")" when the automation call raised an
//     exception with a non-empty description;
//   - without a message for the code:
//     "error <code as signed decimal> (FormatMessage failed with: <lookup error>)".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::sysinfo::common {

// MessageLookup
//
// The system message table: the text for `code`, or the error of the failed
// lookup.
using MessageLookup = std::function<Result<std::string>(std::int32_t code)>;

// The most UTF-16 units of a message text that are kept.
inline constexpr std::size_t kMaxMessageUnits = 300;

// ComError()
//
// The error of the failure `code`, by the rule above.
[[nodiscard]] Error ComError(std::int32_t code, std::string_view description,
                             const MessageLookup& lookup);

}  // namespace perfplugin::sysinfo::common
