// The WMI query operation, the query-text builder and the row loader.
//
// A WMI record type is a record (pluginlib/record/record.h) whose fields are
// the properties read, in declaration order, and which names its class
// beside that description:
//
//   struct Win32_OperatingSystem {
//     std::uint64_t TotalVirtualMemorySize = 0;
//     std::uint64_t FreeVirtualMemory = 0;
//     static constexpr std::string_view kClassName = "Win32_OperatingSystem";
//     static constexpr auto Fields() { return std::make_tuple(...); }
//   };
//
// Field kinds: std::string (text), std::uint32_t, std::uint64_t, std::int64_t.
// A new record is all zero until it is filled.
//
// Every query of the process goes through Query(), which holds one
// process-wide lock from its destination check to its last release, so
// queries never overlap; all the backend calls of one query are made on the
// calling thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/record/record.h"

namespace perfplugin::sysinfo::common {

// WmiRecord
//
// A record type that names its WMI class.
template <typename T>
concept WmiRecord = record::Described<T> && requires {
  { T::kClassName } -> std::convertible_to<std::string_view>;
};

// QueryResult
//
// What a query function hands back: the rows loaded (never absent; empty
// without rows) together with the operation's error. Rows may be present
// also when `err` is set (see Query()).
template <typename T>
struct QueryResult {
  std::vector<T> rows;
  Error err;
};

// BuildQuery()
//
// "SELECT " + the field names of T joined by ", " + " FROM " + T's class +
// " " + condition. With an empty condition the text ends in that one blank.
template <WmiRecord T>
std::string BuildQuery(std::string_view condition);

// Query()
//
// Runs `wql` unchanged and loads every delivered instance into a new record
// of T by the filling rules. `dst` null is "wmi: invalid entity type",
// returned before the lock is taken. Once the enumeration is reached, *dst is
// replaced by the rows loaded so far, also when an error is returned:
//   - a field mismatch keeps its row; the last mismatch is returned once the
//     enumeration ends ("wmi: cannot load field \"F\" into a \"uint32\": ...");
//   - a failed text-to-integer parse or a failed fetch ends the query at that
//     row; the rows before it stay in *dst.
template <WmiRecord T>
[[nodiscard]] Error Query(std::string_view wql, std::vector<T>* dst);

// RunQuery()
//
// BuildQuery(condition), then Query() into a new list: what every query
// function of the sysinfo modules does.
template <WmiRecord T>
QueryResult<T> RunQuery(std::string_view condition = "") {
  QueryResult<T> r;
  r.err = Query(BuildQuery<T>(condition), &r.rows);
  return r;
}

}  // namespace perfplugin::sysinfo::common

#include "sysinfo/common/wmi_internal.h"  // template definitions
