// The network collector: one record per network interface.
//
// GetNetwork sends one fixed query text (not built from the row record) and
// makes every row an interface record, stamped in its turn; the top record
// is stamped after the last interface. A failed query's error comes back as
// the query operation gave it, without a code of this collector.
//
// Not thread-safe; built per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/record/record.h"
#include "resourceModel/performance/performance.h"

namespace perfplugin::dal::net {

// One row of Win32_PerfFormattedData_Tcpip_NetworkInterface. The query does
// not select Name, but the class returns its key with every row.
struct win32_PerfFormattedData_Tcpip_NetworkInterface {
  std::int64_t OutputQueueLength = 0;
  std::int64_t BytesTotalPerSec = 0;
  std::int64_t BytesReceivedPerSec = 0;
  std::int64_t BytesSentPerSec = 0;
  std::string Name;

  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_Tcpip_NetworkInterface";
  static constexpr auto Fields() {
    using R = win32_PerfFormattedData_Tcpip_NetworkInterface;
    return std::make_tuple(record::Field("OutputQueueLength", &R::OutputQueueLength),
                           record::Field("BytesTotalPerSec", &R::BytesTotalPerSec),
                           record::Field("BytesReceivedPerSec", &R::BytesReceivedPerSec),
                           record::Field("BytesSentPerSec", &R::BytesSentPerSec),
                           record::Field("Name", &R::Name));
  }
};

// The text GetNetwork sends, exactly.
inline constexpr std::string_view kNetworkQuery =
    "SELECT OutputQueueLength,BytesTotalPerSec,BytesReceivedPerSec,BytesSentPerSec FROM "
    "Win32_PerfFormattedData_Tcpip_NetworkInterface";

class NetworkDalImpl final : public model::PerformanceNetworkDal {
 public:
  explicit NetworkDalImpl(std::shared_ptr<logging::Logger> logger) : Logger(std::move(logger)) {}

  // The network answer, or the query's own error.
  Result<model::Ref<performance::PerformanceNetwork>> GetNetwork() override;

  // The answer built from the rows: `Interface` has one entry per row ([]
  // without rows). The error is always null.
  Result<model::Ref<performance::PerformanceNetwork>> getPerfNetwork(
      const std::vector<win32_PerfFormattedData_Tcpip_NetworkInterface>& rows);

  std::shared_ptr<logging::Logger> Logger;  // nothing is logged
};

}  // namespace perfplugin::dal::net
