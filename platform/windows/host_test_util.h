// What the tests compare the Windows figures with: the host's own, read
// through Wine's drive Z: (the host's root).
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace perfplugin::platform::windows {

// Wine reports the host's physical memory one page short of MemTotal.
inline constexpr std::uint64_t kWineMemoryShortfall = 4096;

// HostMemTotal()
//
// The host's physical memory in bytes (MemTotal of its /proc/meminfo), or
// nullopt when the host's /proc is not reachable (not under Wine).
inline std::optional<std::uint64_t> HostMemTotal() {
  std::ifstream in("Z:\\proc\\meminfo");
  std::string key;
  std::uint64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") return kb * 1024;
    in.ignore(1 << 10, '\n');
  }
  return std::nullopt;
}

}  // namespace perfplugin::platform::windows
