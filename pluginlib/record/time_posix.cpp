/*
 * Reads the system clock as nanoseconds since the Unix epoch; FromUnix carries them into seconds.
 */
#include <chrono>

#include "pluginlib/record/time.h"

namespace perfplugin::record {

Time Time::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return FromUnix(0, ns);
}

}  // namespace perfplugin::record
