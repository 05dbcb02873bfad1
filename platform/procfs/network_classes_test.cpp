/*
 * Tests the network class's pure pieces: the /proc/net/dev parser and the rate computation.
 * Parsing is checked on captured text with odd interface names, on text cut at every byte, and on
 * numbers at and past the 64-bit limit. Rates are computed between two hand-built readings 0.25 s
 * apart, covering the loopback, an interface without a baseline, counters that go backwards, and
 * saturation of the 32-bit and 64-bit fields.
 */
#include "platform/procfs/network_classes.h"

#include <gtest/gtest.h>

namespace perfplugin::platform::procfs::network {
namespace {

// wlp2s0 has no blank after its colon. "a|b" and "|" hold the header's separator character. The
// last line has no line feed.
constexpr char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    "
    "0    0     0       0          0\n"
    "  eth0: 18753541     492    0    0    0     0          0         0    24773     294    0    "
    "0    0     0       0          0\n"
    "wlp2s0:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
    "a|b: 7 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0\n"
    "|: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0";

constexpr char kHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

TEST(NetworkParse, NetDev) {
  std::vector<NetDevStat> s = ParseNetDev(kNetDev);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].name, "lo");
  EXPECT_EQ(s[1].name, "eth0");
  EXPECT_EQ(s[1].rx_bytes, 18753541u);
  EXPECT_EQ(s[1].tx_bytes, 24773u);
  EXPECT_EQ(s[2].name, "wlp2s0");  // no blank after the colon
  EXPECT_EQ(s[2].rx_bytes, 1u);
  EXPECT_EQ(s[2].tx_bytes, 9u);
  // Linux allows a "|" in an interface name: such an interface is listed.
  EXPECT_EQ(s[3].name, "a|b");
  EXPECT_EQ(s[3].rx_bytes, 7u);
  EXPECT_EQ(s[3].tx_bytes, 8u);
  EXPECT_EQ(s[4].name, "|");
  // Only the first two lines are the header, whatever they hold.
  EXPECT_EQ(ParseNetDev("eth0: 1 0 0 0 0 0 0 0 2\neth1: 1 0 0 0 0 0 0 0 2\neth2: 1 0 0 0 0 0 0 0 2\n")
                .size(),
            1u);
  // Header lines alone yield no interfaces.
  EXPECT_TRUE(ParseNetDev(kHeader).empty());
}

TEST(NetworkParse, NetDevCutAtEveryByte) {
  const std::string header = kHeader;
  // However the header is cut, the eth0 line is at most one interface. When too little header
  // remains, eth0 itself falls within the first two lines and is skipped.
  for (std::size_t n = 0; n <= header.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(ParseNetDev(header.substr(0, n) + "eth0: 1 2 3 4 5 6 7 8 9\n").size() <= 1u);
  }
  const std::string line = "eth0: 10 2 3 4 5 6 7 8 90 10\n";
  for (std::size_t n = 0; n <= line.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<NetDevStat> s = ParseNetDev(header + line.substr(0, n));
    // Whole up to the transmitted bytes, or nothing.
    if (n < line.find("90") + 1) {
      // A cut before the first digit of "90" leaves fewer than nine numbers, so the line is
      // dropped.
      EXPECT_TRUE(s.empty());
    } else {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].rx_bytes, 10u);
    }
  }
  // A negative value is dropped, and so is 2^64. The largest 64-bit value, 2^64-1, is accepted.
  EXPECT_TRUE(ParseNetDev(header + "eth0: 1 2 3 4 5 6 7 8 -9\n").empty());
  EXPECT_TRUE(ParseNetDev(header + "eth0: 18446744073709551616 2 3 4 5 6 7 8 9\n").empty());
  EXPECT_EQ(ParseNetDev(header + "eth0: 18446744073709551615 2 3 4 5 6 7 8 9\n").size(), 1u);
}

TEST(NetworkParse, RatesOverTheWindow) {
  const std::vector<NetDevStat> before = {
      {"lo", 0, 0}, {"eth0", 1000, 500}, {"eth1", 100, 100}, {"wg0", 5, 5}};
  const std::vector<NetDevStat> after = {{"lo", 9999, 9999},
                                         {"eth0", 1250, 1000},
                                         {"eth1", 50, 100 + 2'000'000'000},
                                         {"new0", 77, 77},
                                         {"wg0", 5 + 1'200'000'000ull, 5}};
  // eth0 receives 250 bytes over 0.25 s, which is 1000 per second, and sends 500, which is 2000
  // per second, for a total of 3000. eth1 sends 2e9 bytes, which is 8e9 per second: the 32-bit
  // field clamps, while the 64-bit total keeps the full value. wg0 receives 1.2e9 bytes, which is
  // 4.8e9 per second.
  std::vector<InterfaceRates> r = InterfaceRatesOver(before, after, 250'000'000);
  ASSERT_EQ(r.size(), 4u);  // the loopback left out
  EXPECT_EQ(r[0].name, "eth0");
  EXPECT_EQ(r[0].BytesReceivedPerSec, 1000u);
  EXPECT_EQ(r[0].BytesSentPerSec, 2000u);
  EXPECT_EQ(r[0].BytesTotalPerSec, 3000u);
  EXPECT_EQ(r[0].OutputQueueLength, 0u);
  EXPECT_EQ(r[1].BytesReceivedPerSec, 0u);  // went backwards
  EXPECT_EQ(r[1].BytesSentPerSec, 4294967295u);  // 8e9 per second saturates
  EXPECT_EQ(r[1].BytesTotalPerSec, 8'000'000'000u);
  EXPECT_EQ(r[2].name, "new0");  // no baseline
  EXPECT_EQ(r[2].BytesTotalPerSec, 0u);
  EXPECT_EQ(r[3].BytesReceivedPerSec, 4294967295u);
  EXPECT_EQ(r[3].BytesTotalPerSec, 4'800'000'000u);
}

TEST(NetworkParse, HugeRatesSaturate) {
  const std::vector<NetDevStat> before = {{"eth0", 0, 0}};
  const std::vector<NetDevStat> after = {{"eth0", 1ull << 63, 1ull << 63}};
  // 2^63 bytes over 0.25 s is 2^65 per second, beyond 64 bits, so all three fields clamp to their
  // largest values.
  std::vector<InterfaceRates> r = InterfaceRatesOver(before, after, 250'000'000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].BytesReceivedPerSec, 4294967295u);
  EXPECT_EQ(r[0].BytesSentPerSec, 4294967295u);
  EXPECT_EQ(r[0].BytesTotalPerSec, UINT64_MAX);
}

}  // namespace
}  // namespace perfplugin::platform::procfs::network
