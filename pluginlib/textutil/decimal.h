// Decimal integers read from text: path parameters, instance names and the
// text values of WMI properties all go through these, so every caller shares
// one grammar and one error text.
//
// A failure is a plain error whose message quotes the rejected text and gives
// the reason, "invalid syntax" or "value out of range":
//     parsing "2147483648": value out of range
// The functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::textutil {

// ParseInt32()
//
// An optional "+" or "-" followed by one or more decimal digits and nothing
// else (no blanks), within -2147483648..2147483647. Leading zeros are allowed.
[[nodiscard]] Result<std::int32_t> ParseInt32(std::string_view text);

// ParseInt64()
//
// The same grammar within the signed 64-bit range.
[[nodiscard]] Result<std::int64_t> ParseInt64(std::string_view text);

// ParseUint64()
//
// One or more decimal digits and nothing else (no sign), within 0..2^64-1.
[[nodiscard]] Result<std::uint64_t> ParseUint64(std::string_view text);

}  // namespace perfplugin::textutil
