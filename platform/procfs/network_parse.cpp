// The pure pieces of the network class.
#include <optional>

#include "platform/procfs/counters.h"
#include "platform/procfs/network_classes.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs::network {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<NetDevStat> ParseNetDev(std::string_view text) {
  std::vector<NetDevStat> out;
  int line_no = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // The two header lines; every other line is an interface, whatever its
    // name holds ("|" included).
    if (++line_no <= 2) continue;
    // "  eth0: rx_bytes packets errs drop fifo frame compressed multicast tx_bytes ..."
    // Interface names never hold a colon or a blank, so the first colon ends
    // the name.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    if (name.empty() || name.find(' ') != std::string_view::npos) continue;
    std::string_view rest = line.substr(colon + 1);
    std::uint64_t v[9];
    int n = 0;
    bool bad = false;
    while (n < 9) {
      rest = Trim(rest);
      if (rest.empty()) break;
      std::size_t end = rest.find_first_of(" \t");
      Result<std::uint64_t> x = textutil::ParseUint64(rest.substr(0, end));
      if (!x.ok()) {
        bad = true;
        break;
      }
      v[n++] = *x;
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (bad || n < 9) continue;
    out.push_back(NetDevStat{std::string(name), v[0], v[8]});
  }
  return out;
}

std::vector<InterfaceRates> InterfaceRatesOver(const std::vector<NetDevStat>& before,
                                               const std::vector<NetDevStat>& after,
                                               std::int64_t elapsed_ns) {
  std::vector<InterfaceRates> out;
  out.reserve(after.size());
  for (const NetDevStat& a : after) {
    if (a.name == "lo") continue;
    InterfaceRates r;
    r.name = a.name;
    for (const NetDevStat& b : before) {
      if (b.name != a.name) continue;
      std::uint64_t rx = PerSecond(Delta(b.rx_bytes, a.rx_bytes), elapsed_ns);
      std::uint64_t tx = PerSecond(Delta(b.tx_bytes, a.tx_bytes), elapsed_ns);
      r.BytesReceivedPerSec = Sat32(rx);
      r.BytesSentPerSec = Sat32(tx);
      r.BytesTotalPerSec = rx > UINT64_MAX - tx ? UINT64_MAX : rx + tx;
      break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace perfplugin::platform::procfs::network
