// The network class of the Linux backend, and the pure pieces it is built
// from.
//
// Win32_PerfFormattedData_Tcpip_NetworkInterface: one row per interface of
// /proc/net/dev except the loopback, in the file's order, `Name` the
// interface name; byte rates from the two readings of the run's sampling
// window (an interface without a baseline reading has rates 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace perfplugin::platform::procfs::network {

// One interface line of /proc/net/dev.
struct NetDevStat {
  std::string name;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

// ParseNetDev()
//
// The interface lines of /proc/net/dev text in order: every line after the
// first two (the header) that reads as one, whatever characters the name
// holds besides the colon and blanks (a "|" is allowed); malformed lines are
// skipped, a last line without a line feed counts.
std::vector<NetDevStat> ParseNetDev(std::string_view text);

// One row of the class, as WMI types it.
struct InterfaceRates {
  std::string name;
  std::uint32_t BytesReceivedPerSec = 0;
  std::uint32_t BytesSentPerSec = 0;
  std::uint64_t BytesTotalPerSec = 0;
  std::uint32_t OutputQueueLength = 0;
};

// InterfaceRatesOver()
//
// The rows between two readings `elapsed_ns` apart: every interface of
// `after` but "lo", matched by name with `before`. Rates are per second,
// truncated; a counter that went backwards counts as 0; a 32-bit rate
// saturates at its largest value.
std::vector<InterfaceRates> InterfaceRatesOver(const std::vector<NetDevStat>& before,
                                               const std::vector<NetDevStat>& after,
                                               std::int64_t elapsed_ns);

}  // namespace perfplugin::platform::procfs::network
