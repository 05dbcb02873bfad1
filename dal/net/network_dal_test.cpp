/*
 * Tests the network collector against a scripted WMI backend and a stepping clock: the exact query
 * text, the full serialised answer with per-record stamps, the empty answer, and that every query
 * failure comes back unwrapped with no stamp taken.
 */
#include "dal/net/network_dal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/record/clock.h"
#include "sysinfo/common/scripted_backend.h"

namespace perfplugin::dal::net {
namespace {

using sysinfo::common::ScopedPlatform;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedRow;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;

constexpr char kClass[] = "Win32_PerfFormattedData_Tcpip_NetworkInterface";

// A row as the class delivers it: uint32 counters as VT_I4, the uint64 total
// as text, and the key Name although the query does not select it.
ScriptedRow Iface(const std::string& name, std::int32_t queue, const std::string& total,
                  std::int32_t rx, std::int32_t tx) {
  // Name comes first, so erasing the first entry drops the key, and index 3 is
  // BytesReceivedPerSec.
  return {{"Name", Variant::Bstr(name)},
          {"OutputQueueLength", Variant::I4(queue)},
          {"BytesTotalPerSec", Variant::Bstr(total)},
          {"BytesReceivedPerSec", Variant::I4(rx)},
          {"BytesSentPerSec", Variant::I4(tx)}};
}

struct Harness {
  Harness() : platform(&wmi, &calls), scoped(&clock) {}
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform;
  // Each clock reading advances one millisecond, as the expected stamps .001 to .003 past the
  // start show.
  record::SteppingClock clock{record::Time::Date(2024, 3, 5, 14, 7, 9, 0), 1'000'000};
  record::ScopedClock scoped;
  NetworkDalImpl dal{std::make_shared<logging::dummyLogger>()};
};

// No rows are scripted; only the sent text is checked, and it must match the header's constant
// character for character.
TEST(NetworkDal, SendsTheFixedTextAsWritten) {
  Harness h;
  auto got = h.dal.GetNetwork();
  ASSERT_TRUE(got.ok());
  const std::string want =
      "SELECT OutputQueueLength,BytesTotalPerSec,BytesReceivedPerSec,BytesSentPerSec FROM "
      "Win32_PerfFormattedData_Tcpip_NetworkInterface";
  EXPECT_EQ(h.wmi.Texts(), std::vector<std::string>{want});
}

TEST(NetworkDal, WholeAnswerWithOneStampPerInterfaceThenTheTop) {
  Harness h;
  // The rows cover a duplicate name, which keeps its own record and index, markup characters in a
  // name, a negative rate, and the largest int64 total given as text.
  h.wmi.SetRows(kClass, {Iface("eth0", 0, "1500", 1000, 500),
                         Iface("Intel[R] <Wi-Fi> & more", 2, "9223372036854775807", -1, 7),
                         Iface("eth0", 0, "0", 0, 0)});
  auto got = h.dal.GetNetwork();
  ASSERT_TRUE(got.ok()) << got.error()->Error();
  // Three interface stamps plus the top's.
  EXPECT_EQ(h.clock.calls(), 4);
  auto text = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(**got);
  ASSERT_TRUE(text.ok());
  // Fields the collector never sets, such as receivedBytes and rxQueueLength, serialise as 0, and
  // the writer escapes the angle brackets and ampersand as unicode escapes.
  EXPECT_EQ(*text, R"({
   "createTimeUTC": "2024-03-05T14:07:09.003Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": [
      {
         "createTimeUTC": "2024-03-05T14:07:09Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "eth0",
         "type": "performanceNetworkInterface",
         "receivedBytes": 0,
         "transmittedBytes": 0,
         "txQueueLength": 0,
         "rxQueueLength": 0,
         "receivedBytesPerSec": 1000,
         "transmittedBytesPerSec": 500,
         "totalBytesPerSec": 1500
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.001Z",
         "createdBy": "/agent/plugin/performance",
         "index": 1,
         "name": "Intel[R] \u003cWi-Fi\u003e \u0026 more",
         "type": "performanceNetworkInterface",
         "receivedBytes": 0,
         "transmittedBytes": 0,
         "txQueueLength": 2,
         "rxQueueLength": 0,
         "receivedBytesPerSec": -1,
         "transmittedBytesPerSec": 7,
         "totalBytesPerSec": 9223372036854775807
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.002Z",
         "createdBy": "/agent/plugin/performance",
         "index": 2,
         "name": "eth0",
         "type": "performanceNetworkInterface",
         "receivedBytes": 0,
         "transmittedBytes": 0,
         "txQueueLength": 0,
         "rxQueueLength": 0,
         "receivedBytesPerSec": 0,
         "transmittedBytesPerSec": 0,
         "totalBytesPerSec": 0
      }
   ]
}
)");
}

TEST(NetworkDal, NoRowsGiveAnEmptyList) {
  Harness h;
  auto got = h.dal.GetNetwork();
  ASSERT_TRUE(got.ok());
  // Without rows the list is present and empty rather than left unset, and only the top record is
  // stamped.
  ASSERT_TRUE((*got)->Interface.has_value());
  EXPECT_TRUE((*got)->Interface->empty());
  EXPECT_EQ(h.clock.calls(), 1);
}

TEST(NetworkDal, TheQueryErrorComesBackUnwrapped) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWmi&)> script;
    std::string want;
  };
  // Each case fails at a different stage: loading a later row, a missing key, parsing a text
  // counter, or running the query.
  const Case cases[] = {
      {"a NULL counter in a later row",
       [](ScriptedWmi& w) {
         ScriptedRow bad = Iface("eth1", 0, "0", 0, 0);
         // Only the second row is bad, so a partly loaded answer must still fail as a whole.
         bad[3].second = Variant::Null();
         w.SetRows(kClass, {Iface("eth0", 0, "1", 1, 1), bad});
       },
       "wmi: cannot load field \"BytesReceivedPerSec\" into a \"int64\": unsupported type "
       "(<nil>)"},
      {"a row without its key",
       [](ScriptedWmi& w) {
         ScriptedRow row = Iface("eth0", 0, "1", 1, 1);
         row.erase(row.begin());
         w.SetRows(kClass, {row});
       },
       "wmi: cannot load field \"Name\" into a \"string\": no such struct field"},
      {"a counter text that is no number",
       [](ScriptedWmi& w) { w.SetRows(kClass, {Iface("eth0", 0, "1x", 1, 1)}); },
       "parsing \"1x\": invalid syntax"},
      {"the query cannot run",
       [](ScriptedWmi& w) { w.execute_failure = NewError("Invalid class "); },
       "Invalid class "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.script(h.wmi);
    auto got = h.dal.GetNetwork();
    ASSERT_FALSE(got.ok());
    // The error must not be wrapped in a collector exception, and no stamp may have been taken.
    EXPECT_EQ(exception::AsException(got.error()), nullptr);
    EXPECT_EQ(got.error()->Error(), c.want);
    EXPECT_EQ(h.clock.calls(), 0);
  }
}

}  // namespace
}  // namespace perfplugin::dal::net
