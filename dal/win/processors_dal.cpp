/*
 * Turns the processor-information rows and the system rows into one record tree. process sorts
 * rows by instance name into the machine total and the processors, and cores gathers each
 * processor's cores; every record gets the same stamp. Malformed names are logged and skipped
 * instead of failing the call. The first system row's queue length is split evenly across the
 * processors found.
 */
#include "dal/win/processors_dal.h"

#include <string>

#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::dal::win {

namespace {

constexpr std::string_view kTotal = "_Total";

// PercentPrivilegedTime feeds PercentSystemTime and PercentProcessorTime feeds PercentUtil;
// NumOfProcesses is left 0 here.
performance::PerformanceProcessorMetric MetricOf(const ProcessorsDalImpl::InfoRow& row) {
  performance::PerformanceProcessorMetric m;
  m.PercentIdleTime = static_cast<double>(row.PercentIdleTime);
  m.PercentInterruptTime = static_cast<double>(row.PercentInterruptTime);
  m.PercentSystemTime = static_cast<double>(row.PercentPrivilegedTime);
  m.PercentUserTime = static_cast<double>(row.PercentUserTime);
  m.PercentUtil = static_cast<double>(row.PercentProcessorTime);
  m.InterruptsPerSec = row.InterruptsPerSec;
  return m;
}

// The parts of `name` between its commas.
std::vector<std::string_view> SplitAtCommas(std::string_view name) {
  // Always yields at least one part: "cpu" gives one, ",_Total" gives an empty first part, and
  // "1,2,3" gives three.
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t comma = name.find(',');
    parts.push_back(name.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    name.remove_prefix(comma + 1);
  }
}

}  // namespace

Result<model::Ref<performance::PerformanceProcessors>> ProcessorsDalImpl::GetProcessors() {
  sysinfo::common::QueryResult<InfoRow> info = sysinfo::cpu::PerfInfo();
  if (info.err != nullptr) return Error(exception::New(kErrProcessor, info.err));

  sysinfo::common::QueryResult<SystemRow> system = sysinfo::cpu::ProcInfo();
  if (system.err != nullptr) {
    // Does not return: system.rows still holds whatever loaded before the failure, and process
    // uses it.
    Logger->Logf(logging::kWarn, "Error in retrieving NumOfProcess : %v", system.err);
  }

  const record::Time stamp = record::NowUtc();
  return process(info.rows, system.rows, stamp);
}

Result<model::Ref<performance::PerformanceProcessors>> ProcessorsDalImpl::GetProcessorByIndex(
    std::int32_t /*index*/) {
  return std::make_shared<performance::PerformanceProcessors>();
}

model::Ref<performance::PerformanceProcessors> ProcessorsDalImpl::process(
    const std::vector<InfoRow>& rows, const std::vector<SystemRow>& system,
    const record::Time& stamp) {
  auto top = std::make_shared<performance::PerformanceProcessors>();
  top->CreateTimeUTC = stamp;
  top->CreatedBy = performance::kCreatedByAgent;
  top->Index = 0;
  top->Name = "processor";
  top->Type = "performanceProcessors";

  for (const InfoRow& row : rows) {
    // Case-sensitive match, so "_total" falls through to the split below and is warned about as a
    // one-part name.
    if (row.Name == kTotal) {
      top->Metric = MetricOf(row);
      // Process counts go only into the machine total, taken from the first system row.
      if (!system.empty()) top->Metric.NumOfProcesses = system.front().Processes;
      continue;
    }
    std::vector<std::string_view> parts = SplitAtCommas(row.Name);
    if (parts.size() != 2) {
      Logger->Logf(logging::kWarn,
                   "Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) "
                   "but received : %s",
                   row.Name);
      continue;
    }
    // Also silently skips a second part that is neither a number nor exactly _Total, such as
    // "0,_total".
    if (parts[1] != kTotal) continue;  // a core row, gathered by cores()
    // Parsed only for Index; Name keeps the text as written, so "+1" gives index 1 and name cpu+1,
    // while "2147483648" fails as out of range.
    Result<std::int32_t> index = textutil::ParseInt32(parts[0]);
    if (!index.ok()) {
      Logger->Logf(logging::kWarn,
                   "Unexpected data while parsing cpu name. Expected format is (for ex : 0,0) "
                   "but received error  : %v",
                   index.error());
      continue;
    }
    performance::PerformanceProcessor cpu;
    cpu.CreateTimeUTC = stamp;
    cpu.CreatedBy = performance::kCreatedByAgent;
    cpu.Index = *index;
    cpu.Name = std::string("cpu").append(parts[0]);
    cpu.Type = "performanceProcessor";
    cpu.Metric = MetricOf(row);
    // Rescans every row for each processor, passing the text as written so the core prefix matches
    // it exactly.
    cpu.Cores = cores(parts[0], rows, stamp);
    cpu.NumOfCores = cpu.Cores ? static_cast<std::int32_t>(cpu.Cores->size()) : 0;
    // CPUs stays absent until the first processor is kept, so an answer with none serializes as
    // null, not as an empty list.
    if (!top->CPUs) top->CPUs.emplace();
    top->CPUs->push_back(std::move(cpu));
  }

  if (!system.empty() && top->CPUs && !top->CPUs->empty()) {
    // A queue of 3 over two processors gives 1.5 each; the emptiness check above keeps the
    // division from running with zero processors.
    const double share = static_cast<double>(system.front().ProcessorQueueLength) /
                         static_cast<double>(top->CPUs->size());
    for (performance::PerformanceProcessor& cpu : *top->CPUs) cpu.ProcessorQueueLength = share;
  }
  return top;
}

std::optional<std::vector<performance::PerformanceProcessorCore>> ProcessorsDalImpl::cores(
    std::string_view n, const std::vector<InfoRow>& rows, const record::Time& stamp) {
  // The trailing comma keeps processor 1 from claiming rows of processor 10, since "10,0" does not
  // start with "1,".
  const std::string prefix = std::string(n).append(",");
  const std::string own_total = prefix + std::string(kTotal);
  std::optional<std::vector<performance::PerformanceProcessorCore>> list;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::string& name = it->Name;
    // Besides the processor's own total, any row with the prefix is taken as a core, including
    // "1,2,3", whose remainder "2,3" then fails to parse.
    if (!name.starts_with(prefix) || name == own_total) continue;
    std::string_view m = std::string_view(name).substr(prefix.size());
    // "-1" parses, giving core -1 named core-1; the empty remainder of "0," fails and is logged.
    Result<std::int32_t> index = textutil::ParseInt32(m);
    if (!index.ok()) {
      Logger->Logf(logging::kWarn,
                   "Unexpected data while parsing core Name. Expected format is (for ex : 0,0) "
                   "but received error  : %v",
                   index.error());
      continue;
    }
    performance::PerformanceProcessorCore core;
    core.CreateTimeUTC = stamp;
    core.CreatedBy = performance::kCreatedByAgent;
    core.Index = *index;
    core.Name = std::string("core").append(m);
    core.Type = "performanceProcessorCore";
    core.Metric = MetricOf(*it);
    if (!list) list.emplace();
    list->push_back(std::move(core));
  }
  return list;
}

}  // namespace perfplugin::dal::win
