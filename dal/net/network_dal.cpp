/*
 * Builds the network answer from the interface performance counters: GetNetwork runs the fixed
 * query through the shared WMI layer, and getPerfNetwork turns each returned row into an interface
 * record, in row order, under one top record.
 */
#include "dal/net/network_dal.h"

#include "pluginlib/record/clock.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::dal::net {
namespace {
constexpr std::string_view kCreatedBy = "/agent/plugin/performance";
}  // namespace

Result<model::Ref<performance::PerformanceNetwork>> NetworkDalImpl::GetNetwork() {
  std::vector<win32_PerfFormattedData_Tcpip_NetworkInterface> rows;
  // Any query or row-loading error returns here unchanged, before any record is built or stamped.
  if (Error err = sysinfo::common::Query(kNetworkQuery, &rows)) return err;
  return getPerfNetwork(rows);
}

Result<model::Ref<performance::PerformanceNetwork>> NetworkDalImpl::getPerfNetwork(
    const std::vector<win32_PerfFormattedData_Tcpip_NetworkInterface>& rows) {
  std::vector<performance::PerformanceNetworkInterface> list(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    performance::PerformanceNetworkInterface& n = list[i];
    // Each record takes its own clock reading, so with three rows the interfaces get readings one
    // to three and the top, stamped after the loop, gets the fourth.
    n.CreateTimeUTC = record::NowUtc();
    n.CreatedBy = kCreatedBy;
    n.Index = static_cast<std::int32_t>(i);
    n.Name = rows[i].Name;
    n.Type = "performanceNetworkInterface";
    n.TXQueueLength = rows[i].OutputQueueLength;
    n.ReceivedBytesPerSec = rows[i].BytesReceivedPerSec;
    n.TransmittedBytesPerSec = rows[i].BytesSentPerSec;
    n.TotalBytesPerSec = rows[i].BytesTotalPerSec;
  }
  auto top = std::make_shared<performance::PerformanceNetwork>();
  top->CreateTimeUTC = record::NowUtc();
  top->CreatedBy = kCreatedBy;
  top->Index = 0;
  top->Name = "network";
  top->Type = "performanceNetwork";
  top->Interface = std::move(list);
  return top;
}

}  // namespace perfplugin::dal::net
