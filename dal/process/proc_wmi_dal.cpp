/*
 * Builds the process answer: GetProcess reads the process counter rows and adds each row's owner
 * account, and translateWMIDataToModel turns the rows into records in query order under one top
 * record sharing a single stamp.
 */
#include "dal/process/proc_wmi_dal.h"

#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"

namespace perfplugin::dal::process {
namespace {
constexpr std::string_view kCreatedBy = "/quillmore/agent/plugin/performance";
}  // namespace

Result<model::Ref<performance::PerformanceProcesses>> ProcWMIDalImpl::GetProcess() {
  // Lets the owner lookups open other users' processes; the collection goes
  // on without it.
  (void)sysinfo::process::EnableCurrentProcessPrivilege("SeDebugPrivilege");
  auto stats = sysinfo::process::PerfProcessStats();
  // A failed query is wrapped as ErrProcess and returns before any owner lookup or stamp.
  if (stats.err) return exception::New("ErrProcess", stats.err);
  std::vector<winProcessPerformance> rows;
  rows.reserve(stats.rows.size());
  for (auto& row : stats.rows) {
    winProcessPerformance r;
    r.WMIPerfProcessData = std::move(row);
    // Rows with id 0 get no lookup and keep an empty owner; a failed lookup also leaves it empty
    // without dropping the row.
    if (r.WMIPerfProcessData.IDProcess != 0) {
      sysinfo::process::Process p;
      p.Pid = static_cast<std::int32_t>(r.WMIPerfProcessData.IDProcess);
      Result<std::string> owner = p.Username();
      if (owner.ok()) r.UserName = std::move(*owner);
    }
    rows.push_back(std::move(r));
  }
  return translateWMIDataToModel(rows);
}

model::Ref<performance::PerformanceProcesses> ProcWMIDalImpl::translateWMIDataToModel(
    const std::vector<winProcessPerformance>& rows) {
  // One clock reading serves the top and every process record.
  const record::Time stamp = record::NowUtc();
  auto top = std::make_shared<performance::PerformanceProcesses>();
  top->CreateTimeUTC = stamp;
  top->CreatedBy = kCreatedBy;
  top->Name = "processes";
  top->Type = "performanceProcesses";
  top->Processes.emplace();
  top->Processes->reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& w = rows[i].WMIPerfProcessData;
    performance::PerformanceProcess p;
    p.CreateTimeUTC = stamp;
    p.CreatedBy = kCreatedBy;
    p.Index = static_cast<std::int32_t>(i);
    p.Name = w.Name;
    p.ProcessID = static_cast<std::int32_t>(w.IDProcess);
    p.Type = "performanceProcess";
    p.PercentCPUUsage = static_cast<double>(w.PercentProcessorTime);
    p.HandleCount = w.HandleCount;
    p.ThreadCount = w.ThreadCount;
    // The cast keeps the bits, so a count of 9223372036854775808 reads as -9223372036854775808.
    p.PrivateBytes = static_cast<std::int64_t>(w.PrivateBytes);
    p.UserName = rows[i].UserName;
    top->Processes->push_back(std::move(p));
  }
  return top;
}

}  // namespace perfplugin::dal::process
