/*
 * Tests the processor collector against a scripted WMI backend across instance-name layouts,
 * system-row variations, query failures and the clock. The checks compare serialized JSON, a
 * compact Shape string, query texts, clock readings and captured WARN lines. Info builds rows
 * whose figures all derive from one base number, so each record's metric shows which row it came
 * from. Each case builds a fresh backend, installs it with ScopedPlatform and constructs a new
 * collector, so no state carries between cases.
 */
#include "dal/win/processors_dal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dal/win/log_capture_test_util.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/record/clock.h"
#include "sysinfo/common/scripted_backend.h"

namespace perfplugin::dal::win {
namespace {

using sysinfo::common::ScopedPlatform;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedRow;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;

constexpr char kInfoClass[] = "Win32_PerfFormattedData_Counters_ProcessorInformation";
constexpr char kSystemClass[] = "Win32_PerfFormattedData_PerfOS_System";
// Compared verbatim with the texts the backend records; counters such as PercentDPCTime and
// ProcessorFrequency are loaded but never carried into any record.
constexpr char kInfoQuery[] =
    "SELECT Name, PercentDPCTime, PercentIdleTime, PercentUserTime, PercentProcessorTime, "
    "PercentInterruptTime, PercentPriorityTime, PercentPrivilegedTime, InterruptsPerSec, "
    "ProcessorFrequency, DPCRate FROM Win32_PerfFormattedData_Counters_ProcessorInformation ";
constexpr char kSystemQuery[] =
    "SELECT Processes, ProcessorQueueLength FROM Win32_PerfFormattedData_PerfOS_System ";
// Logf writes one blank after the padded level name.
constexpr char kLogPrefix[] = "2024/03/05 14:07:09 processors_dal.cpp:N: WARN   ";

// One row whose figures all derive from `base`, so a test can tell rows apart.
ScriptedRow Info(std::string name, std::uint64_t base = 0) {
  // Unsigned 64-bit counters are given as decimal BSTR text for the loader to parse;
  // InterruptsPerSec goes as I4.
  auto u64 = [](std::uint64_t v) { return Variant::Bstr(std::to_string(v)); };
  // With base 20, a record shows idle 22, user 23, util 24, interrupt 25, system 27 and 28
  // interrupts per second.
  return {{"Name", Variant::Bstr(std::move(name))},
          {"PercentDPCTime", u64(base + 1)},
          {"PercentIdleTime", u64(base + 2)},
          {"PercentUserTime", u64(base + 3)},
          {"PercentProcessorTime", u64(base + 4)},
          {"PercentInterruptTime", u64(base + 5)},
          {"PercentPriorityTime", u64(base + 6)},
          {"PercentPrivilegedTime", u64(base + 7)},
          {"InterruptsPerSec", Variant::I4(static_cast<std::int32_t>(base + 8))},
          {"ProcessorFrequency", Variant::I4(2400)},
          {"DPCRate", Variant::I4(0)}};
}

// Both are 32-bit counters passed as I4, so -1 reads back as 4294967295.
ScriptedRow System(std::int32_t processes, std::int32_t queue) {
  return {{"Processes", Variant::I4(processes)}, {"ProcessorQueueLength", Variant::I4(queue)}};
}

std::string Json(const performance::PerformanceProcessors& p) {
  stream::StringWriter w;
  Error err = json::Serialize(w, p);
  EXPECT_EQ(err, nullptr);
  return w.str();
}

TEST(ProcessorsDalImpl, WholeAnswerUnderAFixedClock) {
  ScriptedWmi wmi;
  // Bases 0, 10, 20 and 30 let the JSON show which row fed the machine total, cpu0, core0 and
  // core1.
  wmi.SetRows(kInfoClass, {Info("_Total", 0), Info("0,_Total", 10), Info("0,0", 20),
                           Info("0,1", 30)});
  wmi.SetRows(kSystemClass, {System(321, 3)});
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  record::FixedClock clock(record::Time::Date(2024, 3, 5, 14, 7, 9, 0));
  record::ScopedClock scoped(&clock);
  testing::CapturedLog log;

  auto r = ProcessorsDalImpl(log.logger()).GetProcessors();
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  // Cores appear as core1 then core0 because they are gathered in reverse row order;
  // numOfProcesses is 321 only at the top, and a queue of 3 over one processor stays 3.
  EXPECT_EQ(Json(**r),
            R"({
   "createTimeUTC": "2024-03-05T14:07:09Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "processor",
   "type": "performanceProcessors",
   "metric": {
      "numOfProcesses": 321,
      "percentIOTime": 0,
      "percentIdleTime": 2,
      "percentInterruptTime": 5,
      "percentSystemTime": 7,
      "percentUserTime": 3,
      "percentUtil": 4,
      "interruptsPerSec": 8
   },
   "cpus": [
      {
         "cores": [
            {
               "createTimeUTC": "2024-03-05T14:07:09Z",
               "createdBy": "/agent/plugin/performance",
               "index": 1,
               "name": "core1",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 32,
                  "percentInterruptTime": 35,
                  "percentSystemTime": 37,
                  "percentUserTime": 33,
                  "percentUtil": 34,
                  "interruptsPerSec": 38
               },
               "type": "performanceProcessorCore"
            },
            {
               "createTimeUTC": "2024-03-05T14:07:09Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "core0",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 22,
                  "percentInterruptTime": 25,
                  "percentSystemTime": 27,
                  "percentUserTime": 23,
                  "percentUtil": 24,
                  "interruptsPerSec": 28
               },
               "type": "performanceProcessorCore"
            }
         ],
         "createTimeUTC": "2024-03-05T14:07:09Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "cpu0",
         "numOfCores": 2,
         "metric": {
            "numOfProcesses": 0,
            "percentIOTime": 0,
            "percentIdleTime": 12,
            "percentInterruptTime": 15,
            "percentSystemTime": 17,
            "percentUserTime": 13,
            "percentUtil": 14,
            "interruptsPerSec": 18
         },
         "processorQueueLength": 3,
         "type": "performanceProcessor"
      }
   ]
}
)");
  // The information query runs first, then the system query; a clean answer writes no log line.
  EXPECT_EQ(wmi.Texts(), (std::vector<std::string>{kInfoQuery, kSystemQuery}));
  EXPECT_TRUE(log.Lines().empty());
}

// A compact picture of an answer: "cpuN[index](cores...)" per processor.
std::string Shape(const performance::PerformanceProcessors& p) {
  if (!p.CPUs) return "null";
  std::string s;
  for (const performance::PerformanceProcessor& cpu : *p.CPUs) {
    if (!s.empty()) s += " ";
    s += cpu.Name + "[" + std::to_string(cpu.Index) + "](";
    if (!cpu.Cores) {
      s += "null";
    } else {
      for (std::size_t i = 0; i < cpu.Cores->size(); ++i) {
        const auto& core = (*cpu.Cores)[i];
        s += (i ? " " : "") + core.Name + "[" + std::to_string(core.Index) + "]";
      }
    }
    s += ")";
    EXPECT_EQ(cpu.NumOfCores, cpu.Cores ? static_cast<int>(cpu.Cores->size()) : 0) << cpu.Name;
  }
  return s;
}

// Warnings are expected in the order written: a processor's cores are gathered when its _Total row
// is met, before any later row is split.
TEST(ProcessorsDalImpl, InstanceNames) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string shape;
    std::vector<std::string> warnings;  // after the prefix
  } cases[] = {
      {"no row", {}, "null", {}},
      {"only _Total", {"_Total"}, "null", {}},
      {"processor without cores", {"0,_Total"}, "cpu0[0](null)", {}},
      {"core rows without their processor", {"0,0", "0,1"}, "null", {}},
      {"processors in row order, cores reversed",
       {"1,_Total", "0,0", "1,0", "0,_Total", "1,1", "0,1"},
       "cpu1[1](core1[1] core0[0]) cpu0[0](core1[1] core0[0])", {}},
      {"prefix 1, does not take processor 10's cores",
       {"1,_Total", "10,_Total", "10,0", "1,3"},
       "cpu1[1](core3[3]) cpu10[10](core0[0])", {}},
      // Processor 1's core walk meets "1,2,3" first, then the row itself.
      {"three parts",
       {"1,_Total", "1,2,3"},
       "cpu1[1](null)",
       {"Unexpected data while parsing core Name. Expected format is (for ex : 0,0) but "
        "received error  : parsing \"2,3\": invalid syntax",
        "Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) but received "
        ": 1,2,3"}},
      {"three parts without processor 1",
       {"1,2,3"},
       "null",
       {"Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) but received "
        ": 1,2,3"}},
      {"no comma",
       {"cpu"},
       "null",
       {"Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) but received "
        ": cpu"}},
      {"processor number not a number",
       {"x,_Total", "x,0"},
       "null",
       {"Unexpected data while parsing cpu name. Expected format is (for ex : 0,0) but received "
        "error  : parsing \"x\": invalid syntax"}},
      {"processor number past 32 bits",
       {"2147483648,_Total", "2147483647,_Total"},
       "cpu2147483647[2147483647](null)",
       {"Unexpected data while parsing cpu name. Expected format is (for ex : 0,0) but received "
        "error  : parsing \"2147483648\": value out of range"}},
      {"core number not a number",
       {"0,_Total", "0,a", "0,-1", "0,"},
       "cpu0[0](core-1[-1])",
       {"Unexpected data while parsing core Name. Expected format is (for ex : 0,0) but "
        "received error  : parsing \"\": invalid syntax",
        "Unexpected data while parsing core Name. Expected format is (for ex : 0,0) but "
        "received error  : parsing \"a\": invalid syntax"}},
      {"signed processor text kept as written",
       {"+1,_Total", "+1,+0", "1,5"},
       "cpu+1[1](core+0[0])", {}},
      {"empty processor text",
       {",_Total"},
       "null",
       {"Unexpected data while parsing cpu name. Expected format is (for ex : 0,0) but received "
        "error  : parsing \"\": invalid syntax"}},
      {"_Total compared exactly", {"_total", "0,_total"}, "null",
       {"Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) but received "
        ": _total"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    std::vector<ScriptedRow> rows;
    // Every row uses base 0, since only the names matter here.
    for (const std::string& n : c.rows) rows.push_back(Info(n));
    wmi.SetRows(kInfoClass, rows);
    // A system row is always present so the layout results do not depend on it; its queue of 0
    // spreads as 0.
    wmi.SetRows(kSystemClass, {System(5, 0)});
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    testing::CapturedLog log;

    auto r = ProcessorsDalImpl(log.logger()).GetProcessors();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Shape(**r), c.shape);
    std::vector<std::string> want;
    // Expected warnings are stored without the log prefix, which is added here.
    for (const std::string& w : c.warnings) want.push_back(kLogPrefix + w);
    EXPECT_EQ(log.Lines(), want);
  }
}

// Checks the machine total's metric and process count and the share of the queue length each
// processor gets.
TEST(ProcessorsDalImpl, TopMetricAndQueueSpread) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<ScriptedRow> system;
    std::int64_t processes;
    double top_idle;
    std::vector<double> queues;
  } cases[] = {
      {"queue 3 over two processors", {"_Total", "0,_Total", "1,_Total"}, {System(9, 3)}, 9, 2,
       {1.5, 1.5}},
      {"queue 3 over one processor", {"_Total", "0,_Total"}, {System(9, 3)}, 9, 2, {3}},
      {"first system row only", {"_Total", "0,_Total"}, {System(9, 4), System(1, 1)}, 9, 2, {4}},
      {"no system row", {"_Total", "0,_Total"}, {}, 0, 2, {0}},
      {"no _Total row keeps the top metric zero", {"0,_Total"}, {System(9, 1)}, 0, 0, {1}},
      {"queue without processors is not spread", {"_Total"}, {System(9, 7)}, 9, 2, {}},
      {"largest unsigned 32-bit figures", {"_Total", "0,_Total"}, {System(-1, -1)}, 4294967295,
       2, {4294967295.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    std::vector<ScriptedRow> rows;
    for (const std::string& n : c.rows) rows.push_back(Info(n));
    // Without a _Total row the top metric stays 0 while processors still get the queue; without
    // processors the queue is not spread; without a system row the processors keep a queue of 0.
    wmi.SetRows(kInfoClass, rows);
    wmi.SetRows(kSystemClass, c.system);
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    testing::CapturedLog log;

    auto r = ProcessorsDalImpl(log.logger()).GetProcessors();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Metric.NumOfProcesses, c.processes);
    // Top idle is 2, base 0 plus 2, whenever a _Total row exists.
    EXPECT_EQ((*r)->Metric.PercentIdleTime, c.top_idle);
    std::vector<double> queues;
    if ((*r)->CPUs) {
      for (const auto& cpu : *(*r)->CPUs) {
        queues.push_back(cpu.ProcessorQueueLength);
        // Process counts are set only on the top record.
        EXPECT_EQ(cpu.Metric.NumOfProcesses, 0);
      }
    }
    EXPECT_EQ(queues, c.queues);
    // None of these layouts produces a warning, not even the missing system row.
    EXPECT_TRUE(log.Lines().empty());
  }
}

// Checks that a system query failure adds just one WARN line while both processors are still
// built.
TEST(ProcessorsDalImpl, FailedSystemQueryIsOnlyAWarning) {
  struct Case {
    const char* name;
    std::vector<ScriptedRow> system;
    Error fetch_failure;
    std::string warning;
    std::int64_t processes;
    double queue;
  } cases[] = {
      {"fails before any row", {System(9, 3)}, NewError("Generic failure "),
       "Error in retrieving NumOfProcess : Generic failure ", 0, 0},
      {"NULL property: the row as loaded still counts",
       {{{"Processes", Variant::I4(9)}, {"ProcessorQueueLength", Variant::Null()}}}, nullptr,
       "Error in retrieving NumOfProcess : wmi: cannot load field \"ProcessorQueueLength\" into "
       "a \"uint32\": unsupported type (<nil>)",
       9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    wmi.SetRows(kInfoClass, {Info("_Total"), Info("0,_Total"), Info("1,_Total")});
    wmi.SetRows(kSystemClass, c.system);
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    testing::CapturedLog log;

    ProcessorsDalImpl dal(log.logger());
    if (c.fetch_failure) {
      // Only the system query's first fetch fails.
      wmi.on_execute = [&wmi, f = c.fetch_failure](std::string_view wql) {
        // The hook runs as each query executes: for the information query it clears any scripted
        // fetch failure, for the system query it makes the first fetch fail, so only the system
        // query breaks.
        if (wql.find("PerfOS_System") == std::string_view::npos) wmi.fetch_failures.clear();
        else wmi.fetch_failures[0] = f;
      };
    }
    auto r = dal.GetProcessors();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Metric.NumOfProcesses, c.processes);
    ASSERT_TRUE((*r)->CPUs);
    EXPECT_EQ((*r)->CPUs->size(), 2u);
    // The queue is 0 either because no system row came back or because the loaded row's queue
    // length stayed 0 when its NULL failed to load.
    for (const auto& cpu : *(*r)->CPUs) EXPECT_EQ(cpu.ProcessorQueueLength, c.queue);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kLogPrefix + c.warning});
  }
}

// A non-numeric PercentDPCTime in the second row fails the whole information query, so the result
// is ErrProcessor and nothing after that query runs.
TEST(ProcessorsDalImpl, FailedInformationQueryIsErrProcessor) {
  ScriptedWmi wmi;
  wmi.SetRows(kInfoClass, {Info("_Total"), {{"Name", Variant::Bstr("0,_Total")},
                                            {"PercentDPCTime", Variant::Bstr("abc")}}});
  wmi.SetRows(kSystemClass, {System(1, 1)});
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  testing::CapturedLog log;
  record::SteppingClock clock(record::Time::Date(2024, 1, 1, 0, 0, 0, 0), 1);
  record::ScopedClock scoped(&clock);

  auto r = ProcessorsDalImpl(log.logger()).GetProcessors();
  ASSERT_FALSE(r.ok());
  exception::ExceptionPtr e = exception::AsException(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetErrorCode(), "ErrProcessor");
  ASSERT_NE(e->GetInnerError(), nullptr);
  EXPECT_EQ(e->GetInnerError()->Error(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(wmi.Texts(), std::vector<std::string>{kInfoQuery}) << "system query not run";
  // No clock reading follows the failure.
  EXPECT_EQ(clock.calls(), 0);
  EXPECT_TRUE(log.Lines().empty());
}

// Checks that one clock reading, taken after both queries, is shared by the top record, every
// processor and every core.
TEST(ProcessorsDalImpl, OneStampForEveryRecord) {
  ScriptedWmi wmi;
  wmi.SetRows(kInfoClass, {Info("_Total"), Info("0,_Total"), Info("0,0"), Info("1,_Total"),
                           Info("1,0")});
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  record::SteppingClock clock(record::Time::Date(2024, 1, 1, 0, 0, 0, 0), 1'000'000'000);
  record::ScopedClock scoped(&clock);
  std::vector<std::int64_t> stamps_at_queries;
  // Records how many clock readings had happened as each query executes; both must be 0.
  wmi.on_execute = [&](std::string_view) {
    stamps_at_queries.push_back(static_cast<std::int64_t>(clock.calls()));
  };
  testing::CapturedLog log;
  auto r = ProcessorsDalImpl(log.logger()).GetProcessors();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(stamps_at_queries, (std::vector<std::int64_t>{0, 0})) << "stamp after both queries";
  EXPECT_EQ(clock.calls(), 1);
  const record::Time t = (*r)->CreateTimeUTC;
  EXPECT_EQ(t, record::Time::Date(2024, 1, 1, 0, 0, 0, 0));
  for (const auto& cpu : *(*r)->CPUs) {
    EXPECT_EQ(cpu.CreateTimeUTC, t);
    // Cores is dereferenced without a check because each processor here has one core row.
    for (const auto& core : *cpu.Cores) EXPECT_EQ(core.CreateTimeUTC, t);
  }
}

// GetProcessorByIndex returns an empty record for every index tried, negative included, without
// reaching the backend or the log.
TEST(ProcessorsDalImpl, GetProcessorByIndexIsAllZeroWithoutQuery) {
  for (std::int32_t index : {0, 7, -5}) {
    SCOPED_TRACE(index);
    ScriptedWmi wmi;
    wmi.SetRows(kInfoClass, {Info("_Total"), Info("0,_Total")});
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    testing::CapturedLog log;
    auto r = ProcessorsDalImpl(log.logger()).GetProcessorByIndex(index);
    ASSERT_TRUE(r.ok());
    // Zero time, empty texts and cpus null: the record is returned as default-constructed.
    EXPECT_EQ(Json(**r),
              "{\n"
              "   \"createTimeUTC\": \"0001-01-01T00:00:00Z\",\n"
              "   \"createdBy\": \"\",\n"
              "   \"index\": 0,\n"
              "   \"name\": \"\",\n"
              "   \"type\": \"\",\n"
              "   \"metric\": {\n"
              "      \"numOfProcesses\": 0,\n"
              "      \"percentIOTime\": 0,\n"
              "      \"percentIdleTime\": 0,\n"
              "      \"percentInterruptTime\": 0,\n"
              "      \"percentSystemTime\": 0,\n"
              "      \"percentUserTime\": 0,\n"
              "      \"percentUtil\": 0,\n"
              "      \"interruptsPerSec\": 0\n"
              "   },\n"
              "   \"cpus\": null\n"
              "}\n");
    // Rows are scripted, yet no call reaches the backend.
    EXPECT_TRUE(wmi.CallLog().empty());
    EXPECT_TRUE(log.Lines().empty());
  }
}

}  // namespace
}  // namespace perfplugin::dal::win
