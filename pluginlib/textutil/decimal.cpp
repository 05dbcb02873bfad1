/*
 * Parses decimal integers with one grammar. Signed strips an optional sign and hands the rest to
 * Digits with a limit on the magnitude. Digits checks the syntax of the whole digit string before
 * it adds up the value, and every failure quotes the full input through ParseError.
 */
#include "pluginlib/textutil/decimal.h"

#include <limits>
#include <string>

#include "pluginlib/textutil/quote.h"

namespace perfplugin::textutil {
namespace {

Error ParseError(std::string_view text, const char* reason) {
  return NewError("parsing " + Quote(text) + ": " + reason);
}

// Digits only, at least one. The range check runs before each step, so the
// value never wraps.
Result<std::uint64_t> Digits(std::string_view full, std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return ParseError(full, "invalid syntax");
  // Syntax is checked over all digits first, so "99999999999x" reports invalid syntax rather than
  // out of range.
  for (char c : digits) {
    if (c < '0' || c > '9') return ParseError(full, "invalid syntax");
  }
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d = static_cast<unsigned>(c - '0');
    // Example with max = 2147483647: v = 214748364 and d = 8 give (max - 8) / 10 = 214748363.
    // Since v is larger, the value is refused before v * 10 + d could pass max.
    if (v > (max - d) / 10) return ParseError(full, "value out of range");
    v = v * 10 + d;
  }
  return v;
}

template <typename Int>
Result<Int> Signed(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  using U = std::make_unsigned_t<Int>;
  // The magnitude of the most negative value is one more than the maximum.
  std::uint64_t max = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  Result<std::uint64_t> mag = Digits(text, digits, max);
  if (!mag.ok()) return mag.error();
  U u = static_cast<U>(*mag);
  // Negating in the unsigned type avoids signed overflow. With u = 2147483648, 0 - u has the bit
  // pattern of -2147483648, and the conversion to int32 gives INT32_MIN.
  return static_cast<Int>(negative ? static_cast<U>(0u - u) : u);
}

}  // namespace

Result<std::int32_t> ParseInt32(std::string_view text) { return Signed<std::int32_t>(text); }

Result<std::int64_t> ParseInt64(std::string_view text) { return Signed<std::int64_t>(text); }

Result<std::uint64_t> ParseUint64(std::string_view text) {
  // No sign is stripped, so "+1" and "-0" reach Digits with a non-digit and fail as invalid
  // syntax.
  return Digits(text, text, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace perfplugin::textutil
