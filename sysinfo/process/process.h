// Process records of the system-information layer, their query, the
// privilege step and the owner lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "pluginlib/exception/error.h"
#include "pluginlib/record/record.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::sysinfo::process {

struct Win32_PerfFormattedData_PerfProc_Process {
  std::uint32_t IDProcess = 0;
  std::string Name;
  std::uint32_t HandleCount = 0;
  std::uint64_t PercentProcessorTime = 0;
  std::uint64_t PrivateBytes = 0;
  std::uint32_t ThreadCount = 0;
  std::uint64_t VirtualBytes = 0;
  std::uint64_t WorkingSet = 0;
  std::uint64_t WorkingSetPrivate = 0;

  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_PerfProc_Process";
  static constexpr auto Fields() {
    using R = Win32_PerfFormattedData_PerfProc_Process;
    return std::make_tuple(record::Field("IDProcess", &R::IDProcess),
                           record::Field("Name", &R::Name),
                           record::Field("HandleCount", &R::HandleCount),
                           record::Field("PercentProcessorTime", &R::PercentProcessorTime),
                           record::Field("PrivateBytes", &R::PrivateBytes),
                           record::Field("ThreadCount", &R::ThreadCount),
                           record::Field("VirtualBytes", &R::VirtualBytes),
                           record::Field("WorkingSet", &R::WorkingSet),
                           record::Field("WorkingSetPrivate", &R::WorkingSetPrivate));
  }
};

// PerfProcessStats()
//
// The rows of the class with the operation's error.
common::QueryResult<Win32_PerfFormattedData_PerfProc_Process> PerfProcessStats();

// ExpectPerfProcessStats()
//
// Tells the platform, before the run's first query, that the run will call
// PerfProcessStats() later (a hint; see common::WmiBackend::Expect).
void ExpectPerfProcessStats();

// EnableCurrentProcessPrivilege()
//
// Enables the named privilege on the program's own token. Callers may
// ignore the result.
[[nodiscard]] Error EnableCurrentProcessPrivilege(std::string_view name);

// Process
//
// The layer's process record; the owner lookup uses only Pid.
struct Process {
  std::int32_t Pid = 0;

  // The owner's account name, without domain, or the error of the failed
  // step (the caller then keeps an empty name).
  [[nodiscard]] Result<std::string> Username() const;
};

}  // namespace perfplugin::sysinfo::process
