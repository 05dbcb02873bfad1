/*
 * Checks StorageDal through a scripted WMI backend, a fixed clock and a logger that writes to a
 * string. Each test builds a Harness, which installs the scripted backend and clock for its
 * lifetime, loads rows per WMI class with SetRows, and then calls GetStorage or the metric
 * functions directly. Rows come from MakeRow, which fills in every property the row type declares
 * from a map of given values. Answers are compared as short summaries of names and indexes, as
 * single field values or as the whole serialized JSON text, and the logged lines are compared as
 * well.
 */
#include "dal/win/storage_dal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/stream/stream.h"
#include "sysinfo/common/scripted_backend.h"

namespace perfplugin::dal::win {
namespace {

using sysinfo::common::ScopedPlatform;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedRow;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;
using sysinfo::disk::Win32_DiskDrive;
using sysinfo::disk::Win32_LogicalDisk;
using sysinfo::disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk;
using sysinfo::disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk;

using Values = std::map<std::string, Variant>;

// A scripted row of T: every field present, zero unless given.
template <typename T>
ScriptedRow MakeRow(const Values& values) {
  // Properties are added in the order ForEachField visits them, and a given value wins over the
  // default even when its type differs from the field's.
  ScriptedRow row;
  record::ForEachField<T>([&](const auto& field) {
    using M = typename std::decay_t<decltype(field)>::member_type;
    std::string key(field.key);
    auto it = values.find(key);
    if (it != values.end()) {
      row.emplace_back(key, it->second);
    } else if constexpr (std::is_same_v<M, std::string>) {
      // Missing string properties become empty text, so a row without a given Name has the name
      // "".
      row.emplace_back(key, Variant::Bstr(""));
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
      row.emplace_back(key, Variant::I4(0));
    } else {
      // Every other field type gets the text "0" rather than a number.
      row.emplace_back(key, Variant::Bstr("0"));
    }
  });
  return row;
}

ScriptedRow Phys(const std::string& name, Values v = {}) {
  // The given name always overrides any Name in v.
  v["Name"] = Variant::Bstr(name);
  return MakeRow<Win32_PerfFormattedData_PerfDisk_PhysicalDisk>(v);
}
ScriptedRow Logi(const std::string& name, Values v = {}) {
  v["Name"] = Variant::Bstr(name);
  return MakeRow<Win32_PerfFormattedData_PerfDisk_LogicalDisk>(v);
}
ScriptedRow Size(const std::string& name, const std::string& size, const std::string& free) {
  return MakeRow<Win32_LogicalDisk>(
      {{"Name", Variant::Bstr(name)}, {"Size", Variant::Bstr(size)},
       {"FreeSpace", Variant::Bstr(free)}});
}
ScriptedRow Drive(std::int32_t index, const std::string& size) {
  // Every drive gets the same Name; only Index and Size differ between drives.
  return MakeRow<Win32_DiskDrive>({{"Name", Variant::Bstr("\\\\.\\PHYSICALDRIVE")},
                                   {"Index", Variant::I4(index)},
                                   {"Size", Variant::Bstr(size)}});
}


// WMI class names that SetRows keys the scripted rows by; a class given no rows is left unset.
constexpr char kPhysical[] = "Win32_PerfFormattedData_PerfDisk_PhysicalDisk";
constexpr char kLogical[] = "Win32_PerfFormattedData_PerfDisk_LogicalDisk";
constexpr char kSizes[] = "Win32_LogicalDisk";
constexpr char kDrives[] = "Win32_DiskDrive";

// A logger writing to a string, and the collector over it.
struct Harness {
  // Members start in declaration order, so the scripted backend and the clock exist before
  // platform and scoped install them; the fixed time carries 500 as its last part.
  Harness() : platform(&wmi, &calls), clock(record::Time::Date(2024, 3, 5, 14, 7, 9, 500)),
              scoped(&clock) {
    // Level kInfo lets the WARN lines of process through; out already exists here because it is
    // declared before logger.
    logger = std::make_shared<logging::loggerImpl>(
        std::make_shared<logging::lineWriter>(out), logging::Config{logging::kInfo, 0, 0, ""},
        nullptr);
  }

  // The log's lines without their date, time and source place.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string s = out->str();
    std::size_t at = 0;
    while (at < s.size()) {
      std::size_t nl = s.find('\n', at);
      // When no newline is left, nl is npos and substr takes the rest of the text, so a last line
      // without a newline is still kept.
      std::string line = s.substr(at, nl - at);
      // Only the first ": " counts, so the later ": " in a message such as "parsing index: parsing
      // ..." stays in the line.
      std::size_t level = line.find(": ");
      lines.push_back(level == std::string::npos ? line : line.substr(level + 2));
      // A trailing newline ends the loop without adding an empty line.
      at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return lines;
  }

  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform;
  record::FixedClock clock;
  record::ScopedClock scoped;
  logging::testing::FixedClock log_clock;
  std::shared_ptr<stream::StringWriter> out = std::make_shared<stream::StringWriter>();
  std::shared_ptr<logging::Logger> logger;
};

// A disk of an answer, summed up: name, index and its partitions' names and
// indexes, or "null" for an absent list.
std::string Summary(const performance::PerformanceStorage& d) {
  // For example "0 C: D:#0:[C:#0,D:#1,]", with a comma after each partition.
  std::string s = d.Name + "#" + std::to_string(d.Index) + ":";
  if (!d.Partitions) return s + "null";
  s += "[";
  for (const auto& p : *d.Partitions) s += p.Name + "#" + std::to_string(p.Index) + ",";
  return s + "]";
}

TEST(StorageDal, DisksAndPartitionsFromInstanceNames) {
  struct Case {
    const char* name;
    std::vector<ScriptedRow> physical;
    std::vector<ScriptedRow> logical;
    std::vector<std::string> want;  // Summary per disk; {"null"} for no list
    std::vector<std::string> log;
  };
  // Two drive letters, one volume that the fallback skips and the _Total row that no lookup ever
  // matches.
  const std::vector<ScriptedRow> kCDVol = {Logi("C:"), Logi("D:"), Logi("HarddiskVolume1"),
                                           Logi("_Total")};
  const Case cases[] = {
      {"drive names in token order", {Phys("0 C: D:"), Phys("_Total")}, kCDVol,
       {"0 C: D:#0:[C:#0,D:#1,]"}, {}},
      {"token order, not row order", {Phys("0 D: C:"), Phys("_Total")}, kCDVol,
       {"0 D: C:#0:[D:#0,C:#1,]"}, {}},
      {"a token without a logical row adds nothing",
       {Phys("0 E: C:"), Phys("_Total")}, kCDVol, {"0 E: C:#0:[C:#0,]"}, {}},
      {"two rows in all: the fallback takes every drive",
       {Phys("0"), Phys("_Total")}, {Logi("C:"), Logi("HarddiskVolume2"), Logi("D:"), Logi("_Total")},
       {"0#0:[C:#0,D:#1,]"}, {}},
      {"three rows: no fallback", {Phys("0"), Phys("1 C:"), Phys("_Total")}, kCDVol,
       {"0#0:null", "1 C:#1:[C:#0,]"}, {}},
      {"the fallback is given to both of two rows without _Total",
       {Phys("0"), Phys("1")}, {Logi("C:")}, {"0#0:[C:#0,]", "1#1:[C:#0,]"}, {}},
      {"the fallback ignores which rows there are",
       {Phys("7 Z:"), Phys("_Total")}, {Logi("C:"), Logi("_Total")}, {"7 Z:#7:[C:#0,]"}, {}},
      {"no fallback partition: the list stays absent",
       {Phys("0"), Phys("_Total")}, {Logi("HarddiskVolume1"), Logi("_Total")}, {"0#0:null"}, {}},
      {"a disk number that does not parse",
       {Phys("x C:"), Phys("1 D:"), Phys("_Total")}, kCDVol, {"1 D:#1:[D:#0,]"},
       {"WARN   Unexpected error in parsing disk index: parsing \"x\": invalid syntax"}},
      {"a disk number out of range",
       {Phys("2147483648 C:"), Phys("2147483647 C:"), Phys("_Total")}, kCDVol,
       {"2147483647 C:#2147483647:[C:#0,]"},
       {"WARN   Unexpected error in parsing disk index: parsing \"2147483648\": value out of "
        "range"}},
      {"signs are allowed", {Phys("+1 C:"), Phys("-2 D:"), Phys("_Total")}, kCDVol,
       {"+1 C:#1:[C:#0,]", "-2 D:#-2:[D:#0,]"}, {}},
      {"an empty name: its number is empty",
       {Phys(""), Phys("_Total"), Phys("0")}, kCDVol, {"0#0:null"},
       {"WARN   Unexpected error in parsing disk index: parsing \"\": invalid syntax"}},
      {"a leading blank: its number is empty",
       {Phys(" 0 C:"), Phys("1 C:"), Phys("_Total")}, kCDVol, {"1 C:#1:[C:#0,]"},
       {"WARN   Unexpected error in parsing disk index: parsing \"\": invalid syntax"}},
      {"double blanks give empty tokens, which match no drive",
       {Phys("0  C:"), Phys("1 "), Phys("_Total")},
       {Logi(""), Logi("C:"), Logi("_Total")}, {"0  C:#0:[C:#0,]", "1 #1:null"}, {}},
      {"drive names match exactly, letter case included",
       {Phys("0 c:"), Phys("1 C: C:"), Phys("_Total")}, kCDVol, {"0 c:#0:null",
       "1 C: C:#1:[C:#0,C:#1,]"}, {}},
      {"_Total is never a partition",
       {Phys("0 _Total"), Phys("1"), Phys("_Total")}, kCDVol, {"0 _Total#0:null", "1#1:null"}, {}},
      {"only _Total", {Phys("_Total")}, kCDVol, {"null"}, {}},
      {"no rows", {}, {}, {"null"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case keeps the log and the scripted rows from leaking between cases;
    // sizes and drives are left unset, so only names and indexes are checked.
    Harness h;
    h.wmi.SetRows(kPhysical, c.physical);
    h.wmi.SetRows(kLogical, c.logical);
    StorageDal dal(h.logger);
    auto got = dal.GetStorage();
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    std::vector<std::string> summary;
    if (!(*got)->Storages) {
      summary.push_back("null");
    } else {
      for (const auto& d : *(*got)->Storages) summary.push_back(Summary(d));
    }
    EXPECT_EQ(summary, c.want);
    EXPECT_EQ(h.Lines(), c.log);
  }
}

TEST(StorageDal, DiskMetric) {
  Win32_PerfFormattedData_PerfDisk_PhysicalDisk row;
  row.PercentIdleTime = 93;
  row.PercentDiskTime = 7;
  row.AvgDiskReadQueueLength = 3;
  row.AvgDiskWriteQueueLength = 4;
  row.AvgDiskSecPerRead = 2;
  row.AvgDiskSecPerWrite = 5;
  // Present in the row type but copied by none of the metric code, so no expected value depends on
  // it.
  row.DiskBytesPerSec = 999;  // not used
  struct Case {
    const char* name;
    std::int32_t index;
    std::vector<Win32_DiskDrive> drives;
    std::int64_t total;
  };
  const Case cases[] = {
      {"the drive of the same index", 1, {{"a", "", 0, 1, 10}, {"b", "", 1, 2, 20}}, 20},
      {"the first of two", 0, {{"a", "", 0, 1, 10}, {"b", "", 0, 2, 20}}, 10},
      {"no drive of that index", 2, {{"a", "", 0, 1, 10}}, 0},
      {"-1 is not 4294967295", -1, {{"a", "", 4294967295u, 0, 10}}, 0},
      {"a size past the signed range, bit for bit", 0, {{"a", "", 0, 0, 18446744073709551615u}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    performance::PerformanceStorageMetric m = diskMetric(row, c.index, c.drives);
    EXPECT_EQ(m.TotalSpaceBytes, c.total);
    // A disk metric fills only total space; free and used stay 0, as do the completion and time
    // fields.
    EXPECT_EQ(m.FreeSpaceBytes, 0);
    EXPECT_EQ(m.UsedSpaceBytes, 0);
    EXPECT_EQ(m.IdleTime, 93);
    EXPECT_EQ(m.DiskTimeTotal, 7);
    EXPECT_EQ(m.AvgDiskReadQueueLength, 3u);
    EXPECT_EQ(m.AvgDiskWriteQueueLength, 4u);
    // Seconds per operation are scaled by 1000: 2 becomes 2000 and 5 becomes 5000.
    EXPECT_EQ(m.AvgDiskSecPerRead, 2000u);
    EXPECT_EQ(m.AvgDiskSecPerWrite, 5000u);
    EXPECT_EQ(m.WriteCompleted, 0);
    EXPECT_EQ(m.ReadCompleted, 0);
    EXPECT_EQ(m.WriteTimeMs, 0);
    EXPECT_EQ(m.ReadTimeMs, 0);
  }
}

TEST(StorageDal, SecondsPerOperationTimesThousandIn32Bits) {
  struct Case {
    std::uint32_t sec;
    std::uint32_t want;
  };
  // 4294967 times 1000 still fits in 32 bits; 4294968 times 1000 wraps to 704, and 4294967295
  // times 1000 is -1000 modulo 2^32, which is 4294966296.
  const Case cases[] = {{0, 0},           {5, 5000},       {4294967, 4294967000u},
                        {4294968, 704},   {4294967295u, 4294966296u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sec);
    Win32_PerfFormattedData_PerfDisk_LogicalDisk l;
    l.AvgDiskSecPerRead = c.sec;
    l.AvgDiskSecPerWrite = c.sec;
    // An empty size list is enough here, since only the counters are checked.
    performance::PerformanceStorageMetric m = partitionMetric(l, {});
    EXPECT_EQ(m.AvgDiskSecPerRead, c.want);
    EXPECT_EQ(m.AvgDiskSecPerWrite, c.want);
    Win32_PerfFormattedData_PerfDisk_PhysicalDisk p;
    p.AvgDiskSecPerRead = c.sec;
    p.AvgDiskSecPerWrite = c.sec;
    m = diskMetric(p, 0, {});
    EXPECT_EQ(m.AvgDiskSecPerRead, c.want);
    EXPECT_EQ(m.AvgDiskSecPerWrite, c.want);
  }
}

TEST(StorageDal, PartitionSpace) {
  struct Case {
    const char* name;
    std::vector<Win32_LogicalDisk> sizes;
    std::int64_t total, free, used;
  };
  const Case cases[] = {
      {"its size row", {{"D:", 5, 1}, {"C:", 100, 40}}, 100, 40, 60},
      {"the first of two", {{"C:", 100, 40}, {"C:", 7, 7}}, 100, 40, 60},
      {"no size row (a removable drive)", {{"c:", 100, 40}}, 0, 0, 0},
      {"free larger than total: negative", {{"C:", 100, 300}}, 100, 300, -200},
      {"sizes past the signed range, bit for bit",
       {{"C:", 18446744073709551615u, 9223372036854775808u}},
       -1, std::numeric_limits<std::int64_t>::min(), 9223372036854775807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Win32_PerfFormattedData_PerfDisk_LogicalDisk row;
    row.Name = "C:";
    // The largest uint64 checks that IdleTime is rounded to the nearest double rather than
    // clamped.
    row.PercentIdleTime = 18446744073709551615u;
    performance::PerformanceStorageMetric m = partitionMetric(row, c.sizes);
    EXPECT_EQ(m.TotalSpaceBytes, c.total);
    EXPECT_EQ(m.FreeSpaceBytes, c.free);
    EXPECT_EQ(m.UsedSpaceBytes, c.used);
    EXPECT_EQ(m.IdleTime, 18446744073709551615.0);
  }
}

TEST(StorageDal, QueriesInOrderAndTheFirstFailureEndsTheCall) {
  // The exact texts in the order GetStorage sends them; a failing call must have sent only the
  // first sent entries.
  const std::vector<std::string> kTexts = {
      sysinfo::common::BuildQuery<Win32_PerfFormattedData_PerfDisk_LogicalDisk>(""),
      sysinfo::common::BuildQuery<Win32_PerfFormattedData_PerfDisk_PhysicalDisk>(""),
      "SELECT Name, Size, FreeSpace FROM Win32_LogicalDisk where MediaType = 12",
      "SELECT Name, Model, Index, Partitions, Size FROM Win32_DiskDrive ",
  };
  struct Case {
    const char* klass;
    const char* field;
    const char* kind;
    std::size_t sent;
  };
  // sent is the position of the failing query, so a failure in the drives query means all four
  // were sent.
  const Case cases[] = {
      {kLogical, "PercentIdleTime", "uint64", 1},
      {kPhysical, "AvgDiskSecPerRead", "uint32", 2},
      {kSizes, "Size", "uint64", 3},
      {kDrives, "Index", "uint32", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.klass);
    Harness h;
    h.wmi.SetRows(kPhysical, {Phys("0 C:"), Phys("_Total")});
    h.wmi.SetRows(kLogical, {Logi("C:"), Logi("_Total")});
    h.wmi.SetRows(kSizes, {Size("C:", "10", "5")});
    h.wmi.SetRows(kDrives, {Drive(0, "10")});
    // One NULL property fails the whole query.
    ScriptedRow bad;
    if (std::string(c.klass) == kPhysical) bad = Phys("1", {{c.field, Variant::Null()}});
    if (std::string(c.klass) == kLogical) bad = Logi("D:", {{c.field, Variant::Null()}});
    // The bad size and drive rows carry no Name; the NULL alone decides the failure.
    if (std::string(c.klass) == kSizes) bad = MakeRow<Win32_LogicalDisk>({{c.field, Variant::Null()}});
    if (std::string(c.klass) == kDrives) bad = MakeRow<Win32_DiskDrive>({{c.field, Variant::Null()}});
    // Replaces that class's good rows with the one bad row.
    h.wmi.SetRows(c.klass, {bad});
    StorageDal dal(h.logger);
    auto got = dal.GetStorage();
    ASSERT_FALSE(got.ok());
    auto ex = exception::AsException(got.error());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetErrorCode(), "ErrStorage");
    // kind names the C++ type the field failed to load into, as the backend's inner error text
    // shows.
    EXPECT_EQ(ex->GetInnerError()->Error(),
              std::string("wmi: cannot load field \"") + c.field + "\" into a \"" + c.kind +
                  "\": unsupported type (<nil>)");
    EXPECT_EQ(h.wmi.Texts(), std::vector<std::string>(kTexts.begin(), kTexts.begin() + c.sent));
    // A failed query is returned, not logged, so the log stays empty.
    EXPECT_EQ(h.Lines(), std::vector<std::string>{});
  }
}

TEST(StorageDal, WholeAnswer) {
  Harness h;
  // _Total comes first to show it is skipped wherever it appears; with three rows there is no
  // fallback, so disk "1" keeps a null partition list.
  h.wmi.SetRows(kPhysical, {Phys("_Total"), Phys("0 C:", {{"PercentIdleTime", Variant::Bstr("90")},
                                                          {"PercentDiskTime", Variant::Bstr("10")},
                                                          {"AvgDiskSecPerRead", Variant::I4(1)},
                                                          {"AvgDiskReadQueueLength",
                                                           Variant::Bstr("2")}}),
                            Phys("1")});
  h.wmi.SetRows(kLogical, {Logi("C:", {{"PercentIdleTime", Variant::Bstr("80")},
                                       {"AvgDiskSecPerWrite", Variant::I4(3)},
                                       {"AvgDiskWriteQueueLength", Variant::Bstr("4")},
                                       {"PercentDiskTime", Variant::Bstr("20")}}),
                           Logi("_Total")});
  // Gives C: a total of 1000 and free space of 250, so its used space is 750.
  h.wmi.SetRows(kSizes, {Size("C:", "1000", "250")});
  // The drive indexes match the disk numbers 0 and 1, giving the disks 5000 and 6000 as total
  // space.
  h.wmi.SetRows(kDrives, {Drive(0, "5000"), Drive(1, "6000")});
  StorageDal dal(h.logger);
  auto got = dal.GetStorage();
  ASSERT_TRUE(got.ok()) << got.error()->Error();
  auto text = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(**got);
  ASSERT_TRUE(text.ok());
  // Keys come in a fixed order, unset counters print as 0, and the 500 in the fixed date shows as
  // .0000005 seconds.
  EXPECT_EQ(*text, R"({
   "createTimeUTC": "2024-03-05T14:07:09.0000005Z",
   "createdBy": "/agent/plugin/performance",
   "name": "storage",
   "type": "performanceStorages",
   "storages": [
      {
         "createTimeUTC": "2024-03-05T14:07:09.0000005Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "0 C:",
         "type": "performanceStorage",
         "metric": {
            "idleTime": 90,
            "writeCompleted": 0,
            "writeTimeMs": 0,
            "avgDiskWriteQueueLength": 0,
            "avgDiskSecPerWrite": 0,
            "readCompleted": 0,
            "readTimeMs": 0,
            "avgDiskReadQueueLength": 2,
            "avgDiskSecPerRead": 1000,
            "freeSpaceBytes": 0,
            "usedSpaceBytes": 0,
            "totalSpaceBytes": 5000,
            "diskTimeTotal": 10
         },
         "partitions": [
            {
               "createTimeUTC": "2024-03-05T14:07:09.0000005Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "C:",
               "type": "performanceStoragePartition",
               "mounted": false,
               "metric": {
                  "idleTime": 80,
                  "writeCompleted": 0,
                  "writeTimeMs": 0,
                  "avgDiskWriteQueueLength": 4,
                  "avgDiskSecPerWrite": 3000,
                  "readCompleted": 0,
                  "readTimeMs": 0,
                  "avgDiskReadQueueLength": 0,
                  "avgDiskSecPerRead": 0,
                  "freeSpaceBytes": 250,
                  "usedSpaceBytes": 750,
                  "totalSpaceBytes": 1000,
                  "diskTimeTotal": 20
               }
            }
         ]
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.0000005Z",
         "createdBy": "/agent/plugin/performance",
         "index": 1,
         "name": "1",
         "type": "performanceStorage",
         "metric": {
            "idleTime": 0,
            "writeCompleted": 0,
            "writeTimeMs": 0,
            "avgDiskWriteQueueLength": 0,
            "avgDiskSecPerWrite": 0,
            "readCompleted": 0,
            "readTimeMs": 0,
            "avgDiskReadQueueLength": 0,
            "avgDiskSecPerRead": 0,
            "freeSpaceBytes": 0,
            "usedSpaceBytes": 0,
            "totalSpaceBytes": 6000,
            "diskTimeTotal": 0
         },
         "partitions": null
      }
   ]
}
)");
}

TEST(StorageDal, OneStampForTheWholeAnswerTakenAfterTheQueries) {
  Harness h;
  record::SteppingClock stepping(record::Time::Date(2024, 1, 1, 0, 0, 0, 0), 1000);
  // Replaces the harness's fixed clock for this test; the clock counts how often it is read,
  // stepping by 1000 each time.
  record::ScopedClock scoped(&stepping);
  // Two rows and no _Total, but every drive token matches a logical row, so both disks get their
  // own partitions and not the fallback.
  h.wmi.SetRows(kPhysical, {Phys("0 C: D:"), Phys("1 E:")});
  h.wmi.SetRows(kLogical, {Logi("C:"), Logi("D:"), Logi("E:")});
  std::vector<std::int64_t> stamps_at_queries;
  // Records how many clock reads had happened as each query was sent.
  h.wmi.on_execute = [&](std::string_view) {
    stamps_at_queries.push_back(static_cast<std::int64_t>(stepping.calls()));
  };
  StorageDal dal(h.logger);
  auto got = dal.GetStorage();
  ASSERT_TRUE(got.ok());
  // No read before any query, and exactly one in all, so the stamp follows the last query.
  EXPECT_EQ(stamps_at_queries, (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(stepping.calls(), 1);
  const record::Time t = (*got)->CreateTimeUTC;
  // The single read returns the clock's starting time.
  EXPECT_EQ(t, record::Time::Date(2024, 1, 1, 0, 0, 0, 0));
  for (const auto& d : *(*got)->Storages) {
    EXPECT_EQ(d.CreateTimeUTC, t);
    // Both disks have matched partitions, so dereferencing each list is valid here.
    for (const auto& p : *d.Partitions) {
      EXPECT_EQ(p.CreateTimeUTC, t);
      EXPECT_FALSE(p.Mounted);
    }
  }
}

}  // namespace
}  // namespace perfplugin::dal::win
