// Processor records of the system-information layer and their queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "pluginlib/record/record.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::sysinfo::cpu {

// Name: "_Total", "N,_Total" (package N) or "N,M" (package N, processor M).
struct Win32_PerfFormattedData_Counters_ProcessorInformation {
  // Identifies the row in one of the three forms above; callers that want one figure per processor
  // must skip the "_Total" and "N,_Total" rows.
  std::string Name;
  // Counter values arrive already formatted; each member stays 0 until a loaded row sets it.
  std::uint64_t PercentDPCTime = 0;
  std::uint64_t PercentIdleTime = 0;
  std::uint64_t PercentUserTime = 0;
  std::uint64_t PercentProcessorTime = 0;
  std::uint64_t PercentInterruptTime = 0;
  std::uint64_t PercentPriorityTime = 0;
  std::uint64_t PercentPrivilegedTime = 0;
  std::uint32_t InterruptsPerSec = 0;
  std::uint32_t ProcessorFrequency = 0;
  std::uint32_t DPCRate = 0;

  // Goes after FROM in the query text, so it must be the platform class's exact name.
  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_Counters_ProcessorInformation";
  // Pairs each property name with the member it fills; the query selects the properties in this
  // order, and each value is converted to that member's type, so a member with no entry here stays
  // 0.
  static constexpr auto Fields() {
    using R = Win32_PerfFormattedData_Counters_ProcessorInformation;
    return std::make_tuple(record::Field("Name", &R::Name),
                           record::Field("PercentDPCTime", &R::PercentDPCTime),
                           record::Field("PercentIdleTime", &R::PercentIdleTime),
                           record::Field("PercentUserTime", &R::PercentUserTime),
                           record::Field("PercentProcessorTime", &R::PercentProcessorTime),
                           record::Field("PercentInterruptTime", &R::PercentInterruptTime),
                           record::Field("PercentPriorityTime", &R::PercentPriorityTime),
                           record::Field("PercentPrivilegedTime", &R::PercentPrivilegedTime),
                           record::Field("InterruptsPerSec", &R::InterruptsPerSec),
                           record::Field("ProcessorFrequency", &R::ProcessorFrequency),
                           record::Field("DPCRate", &R::DPCRate));
  }
};

// Has no Name member, so nothing in a row tells which instance it describes.
struct Win32_PerfFormattedData_PerfOS_System {
  std::uint32_t Processes = 0;
  std::uint32_t ProcessorQueueLength = 0;

  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_PerfOS_System";
  static constexpr auto Fields() {
    using R = Win32_PerfFormattedData_PerfOS_System;
    return std::make_tuple(record::Field("Processes", &R::Processes),
                           record::Field("ProcessorQueueLength", &R::ProcessorQueueLength));
  }
};

// PerfInfo(), ProcInfo()
//
// The rows of each class with the operation's error.
common::QueryResult<Win32_PerfFormattedData_Counters_ProcessorInformation> PerfInfo();
// Like PerfInfo, runs its record's query with no condition and returns every row along with the
// error.
common::QueryResult<Win32_PerfFormattedData_PerfOS_System> ProcInfo();

}  // namespace perfplugin::sysinfo::cpu
