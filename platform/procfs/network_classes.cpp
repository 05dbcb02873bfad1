// The network classes.
#include "platform/procfs/network_classes.h"

#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {
namespace {

// Takes the two /proc/net/dev texts of the run's window and parses each one. It turns them into
// one row per interface of the later reading, using the window's elapsed time.
Result<std::vector<Row>> NetworkInterfaceRows(Context& ctx) {
  Result<Pair> dev = ctx.Window().Of(&Reading::net_dev);
  // When the window cannot be read, its error becomes the query's error.
  if (!dev.ok()) return dev.error();
  std::vector<network::InterfaceRates> rates = network::InterfaceRatesOver(
      network::ParseNetDev(dev->before), network::ParseNetDev(dev->after), dev->elapsed_ns);
  std::vector<Row> rows(rates.size());
  for (std::size_t i = 0; i < rates.size(); ++i) {
    // The name is moved out, which is fine because `rates` is not read again after this loop.
    rows[i]
        .Set("Name", std::move(rates[i].name))
        .Set("BytesReceivedPerSec", rates[i].BytesReceivedPerSec)
        .Set("BytesSentPerSec", rates[i].BytesSentPerSec)
        .Set("BytesTotalPerSec", rates[i].BytesTotalPerSec)
        .Set("OutputQueueLength", rates[i].OutputQueueLength);
  }
  return rows;
}

}  // namespace

// The column types match InterfaceRates: the two directional rates are 32-bit, while the total is
// 64-bit so it can hold their sum.
ClassList NetworkClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_PerfFormattedData_Tcpip_NetworkInterface",
                          {{"Name", CimType::kString},
                           {"BytesReceivedPerSec", CimType::kUint32},
                           {"BytesSentPerSec", CimType::kUint32},
                           {"BytesTotalPerSec", CimType::kUint64},
                           {"OutputQueueLength", CimType::kUint32}},
                          NetworkInterfaceRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
