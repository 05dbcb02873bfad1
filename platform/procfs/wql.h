// The WQL the Linux backend understands: what the system sends and nothing
// more.
//
//   SELECT p1, p2 FROM Class [where Prop = <integer>]
//
// Keywords in any letter case; blanks (or none) around the commas; one or
// more blanks between the words; trailing blanks allowed. Names are letters,
// digits and "_", not starting with a digit. The integer is an optional sign
// and decimal digits within 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"

namespace perfplugin::platform::procfs {

struct WqlCondition {
  std::string property;
  std::int64_t value = 0;
  bool operator==(const WqlCondition&) const = default;
};

struct WqlQuery {
  std::vector<std::string> properties;  // in the order selected
  std::string class_name;
  std::optional<WqlCondition> where;
  bool operator==(const WqlQuery&) const = default;
};

// ParseWql()
//
// Fails with "procfs: cannot parse query \"TEXT\": REASON at offset N".
[[nodiscard]] Result<WqlQuery> ParseWql(std::string_view text);

}  // namespace perfplugin::platform::procfs
