/*
 * Tests the WMI query layer against a scripted backend installed for each test's scope. They check
 * the exact texts that BuildQuery produces and that the sysinfo query functions send, and the
 * conversion of every value type into every field kind. They also check which rows remain in the
 * destination when mismatches or fatal errors occur, the sequence of backend steps on each failure
 * path, and the process-wide lock. Each case builds a fresh ScriptedWmi, runs a query, then
 * compares the result with the texts, steps and call log that the backend recorded.
 */
#include "sysinfo/common/wmi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/cpu/cpu.h"
#include "sysinfo/disk/disk.h"
#include "sysinfo/mem/mem.h"
#include "sysinfo/process/process.h"

namespace perfplugin::sysinfo::common {
namespace {

using Strings = std::vector<std::string>;

std::string ErrText(const Error& e) { return e ? e->Error() : "<none>"; }

// ---- query texts ----------------------------------------------------------

const std::string kDisk22 =
    "AvgDiskBytesPerRead, AvgDiskBytesPerTransfer, AvgDiskBytesPerWrite, AvgDiskQueueLength, "
    "AvgDiskReadQueueLength, AvgDiskSecPerRead, AvgDiskSecPerTransfer, AvgDiskSecPerWrite, "
    "AvgDiskWriteQueueLength, CurrentDiskQueueLength, DiskBytesPerSec, DiskReadBytesPerSec, "
    "DiskReadsPerSec, DiskTransfersPerSec, DiskWriteBytesPerSec, DiskWritesPerSec, Name, "
    "PercentDiskReadTime, PercentDiskTime, PercentDiskWriteTime, PercentIdleTime, SplitIOPerSec";

// The expected length is checked against want.size(). A case with a null run only checks the built
// text.
struct TextCase {
  std::string name;
  std::string (*build)();
  std::string (*run)();  // the query function, run on a scripted backend: the text it sent
  std::string want;
  std::size_t length;
};

// Uses an empty condition, which is why every expected text below ends in a single blank.
template <typename T>
std::string Built() {
  return BuildQuery<T>("");
}

// Runs query function F on a backend with no rows. It expects no rows and no error, and returns
// the one text the backend received.
template <auto F>
std::string Sent() {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  auto r = F();
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.err, nullptr) << ErrText(r.err);
  Strings texts = wmi.Texts();
  // Any number of texts other than one comes back as "<N texts>", so the comparison fails with the
  // count shown.
  return texts.size() == 1 ? texts[0] : "<" + std::to_string(texts.size()) + " texts>";
}

// Each text is "SELECT ", the field names joined by ", ", " FROM ", the class, a blank and the
// condition. For "virtual memory" that is 7 + 22 + 2 + 17 + 6 + 21 + 1 = 76 characters.
TEST(QueryTextTest, ExactTextsAndLengths) {
  const TextCase cases[] = {
      {"mem.PerfInfo", Built<mem::Win32_PerfFormattedData_PerfOS_Memory>, Sent<mem::PerfInfo>,
       "SELECT AvailableBytes, CommittedBytes, PercentCommittedBytesInUse, "
       "FreeSystemPageTableEntries, PagesPerSec, PoolNonpagedBytes, PagesOutputPerSec FROM "
       "Win32_PerfFormattedData_PerfOS_Memory ",
       188},
      {"virtual memory", Built<mem::Win32_OperatingSystem>, nullptr,
       "SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ", 76},
      {"cpu.PerfInfo", Built<cpu::Win32_PerfFormattedData_Counters_ProcessorInformation>,
       Sent<cpu::PerfInfo>,
       "SELECT Name, PercentDPCTime, PercentIdleTime, PercentUserTime, PercentProcessorTime, "
       "PercentInterruptTime, PercentPriorityTime, PercentPrivilegedTime, InterruptsPerSec, "
       "ProcessorFrequency, DPCRate FROM Win32_PerfFormattedData_Counters_ProcessorInformation ",
       256},
      {"cpu.ProcInfo", Built<cpu::Win32_PerfFormattedData_PerfOS_System>, Sent<cpu::ProcInfo>,
       "SELECT Processes, ProcessorQueueLength FROM Win32_PerfFormattedData_PerfOS_System ", 82},
      {"disk.PhysicalDisksStats", Built<disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk>,
       Sent<disk::PhysicalDisksStats>,
       "SELECT " + kDisk22 + " FROM Win32_PerfFormattedData_PerfDisk_PhysicalDisk ", 494},
      {"disk.LogicalPartitionsStats", Built<disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk>,
       Sent<disk::LogicalPartitionsStats>,
       "SELECT " + kDisk22 +
           ", FreeMegabytes, PercentFreeSpace FROM Win32_PerfFormattedData_PerfDisk_LogicalDisk ",
       526},
      {"disk.LogicalDiskSize", [] { return BuildQuery<disk::Win32_LogicalDisk>("where MediaType = 12"); },
       Sent<disk::LogicalDiskSize>,
       "SELECT Name, Size, FreeSpace FROM Win32_LogicalDisk where MediaType = 12", 72},
      {"disk.Info", Built<disk::Win32_DiskDrive>, Sent<disk::Info>,
       "SELECT Name, Model, Index, Partitions, Size FROM Win32_DiskDrive ", 65},
      {"process.PerfProcessStats", Built<process::Win32_PerfFormattedData_PerfProc_Process>,
       Sent<process::PerfProcessStats>,
       "SELECT IDProcess, Name, HandleCount, PercentProcessorTime, PrivateBytes, ThreadCount, "
       "VirtualBytes, WorkingSet, WorkingSetPrivate FROM Win32_PerfFormattedData_PerfProc_Process ",
       176},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This guards the expected literal itself, so an edit to a case's text that drops or adds a
    // field cannot go unnoticed.
    EXPECT_EQ(c.want.size(), c.length);
    EXPECT_EQ(c.build(), c.want);
    if (c.run != nullptr) {
      EXPECT_EQ(c.run(), c.want);
    }
  }
}

// ---- the filling rules ----------------------------------------------------

struct U32 {
  // These four one-field records, one per field kind, all name class "C" and property "F".
  std::uint32_t F = 0;
  static constexpr std::string_view kClassName = "C";
  static constexpr auto Fields() { return std::make_tuple(record::Field("F", &U32::F)); }
};
struct U64 {
  std::uint64_t F = 0;
  static constexpr std::string_view kClassName = "C";
  static constexpr auto Fields() { return std::make_tuple(record::Field("F", &U64::F)); }
};
struct I64 {
  std::int64_t F = 0;
  static constexpr std::string_view kClassName = "C";
  static constexpr auto Fields() { return std::make_tuple(record::Field("F", &I64::F)); }
};
struct Str {
  std::string F;
  static constexpr std::string_view kClassName = "C";
  static constexpr auto Fields() { return std::make_tuple(record::Field("F", &Str::F)); }
};

// One row {F: value} loaded into a one-field record of type T: "rows=N F=V err=E".
template <typename T>
std::string LoadOne(const Variant& value) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  wmi.SetRows("C", {{{"F", value}}});
  std::vector<T> rows;
  Error err = Query("SELECT F FROM C", &rows);
  std::string out = "rows=" + std::to_string(rows.size());
  if (!rows.empty()) {
    if constexpr (std::is_same_v<T, Str>) {
      out += " F=" + rows[0].F;
    } else {
      out += " F=" + std::to_string(rows[0].F);
    }
  }
  return out + " err=" + ErrText(err);
}

// A mismatch keeps its record with the field at zero, e.g. "rows=1 F=0 err=wmi: cannot load field
// \"F\" into a \"uint32\": not a bool".
std::string Mismatch(const char* kind, const char* zero, const std::string& reason) {
  return std::string("rows=1 F=") + zero + " err=wmi: cannot load field \"F\" into a \"" + kind +
         "\": " + reason;
}

// The expected LoadOne outputs for one value into a uint32, uint64, int64 and string field.
struct FillCase {
  std::string name;
  Variant value;
  std::string u32, u64, i64, str;
};

// All four kinds end the record with the same reason.
FillCase AllMismatch(std::string name, Variant v, const std::string& reason) {
  // A string field's zero value is empty, so its expected text reads "F=" with nothing after it.
  return {std::move(name), std::move(v), Mismatch("uint32", "0", reason),
          Mismatch("uint64", "0", reason), Mismatch("int64", "0", reason),
          Mismatch("string", "", reason)};
}

std::string Filled(const std::string& v) { return "rows=1 F=" + v + " err=<none>"; }
// A fatal parse error drops the record and ends the query, so no row is kept.
std::string Ended(const std::string& e) { return "rows=0 err=" + e; }

TEST(FillingRulesTest, EveryValueTypeIntoEveryFieldKind) {
  // Every integer type gives this same result for a string field.
  const std::string not_int = Mismatch("string", "", "not an integer class");
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Truncation examples: VT_I8 2^40+5 leaves 5 in a uint32. VT_UI8 max read into int64 gives -1.
  // "+7" fails both unsigned parsers but fills an int64 with 7. "18446744073709551615" fills
  // uint64 but is out of range for int64. A string field takes any text unchanged.
  const FillCase cases[] = {
      // Signed integers: sign-extended, truncated to the field.
      {"VT_I1 -1", Variant::Signed(VarType::kI1, -1), Filled("4294967295"),
       Filled("18446744073709551615"), Filled("-1"), not_int},
      {"VT_I2 -2", Variant::Signed(VarType::kI2, -2), Filled("4294967294"),
       Filled("18446744073709551614"), Filled("-2"), not_int},
      {"VT_I4 -1", Variant::I4(-1), Filled("4294967295"), Filled("18446744073709551615"),
       Filled("-1"), not_int},
      {"VT_I4 7", Variant::I4(7), Filled("7"), Filled("7"), Filled("7"), not_int},
      {"VT_I8 2^40+5", Variant::Signed(VarType::kI8, (std::int64_t{1} << 40) + 5), Filled("5"),
       Filled("1099511627781"), Filled("1099511627781"), not_int},
      {"VT_I8 min", Variant::Signed(VarType::kI8, kMin), Filled("0"),
       Filled("9223372036854775808"), Filled("-9223372036854775808"), not_int},
      {"VT_INT -3", Variant::Signed(VarType::kInt, -3), Filled("4294967293"),
       Filled("18446744073709551613"), Filled("-3"), not_int},
      // Unsigned integers: zero-extended, truncated to the field.
      {"VT_UI1 255", Variant::Unsigned(VarType::kUI1, 255), Filled("255"), Filled("255"),
       Filled("255"), not_int},
      {"VT_UI2 65535", Variant::Unsigned(VarType::kUI2, 65535), Filled("65535"), Filled("65535"),
       Filled("65535"), not_int},
      {"VT_UI4 max", Variant::Unsigned(VarType::kUI4, 4294967295u), Filled("4294967295"),
       Filled("4294967295"), Filled("4294967295"), not_int},
      {"VT_UI8 2^32", Variant::Unsigned(VarType::kUI8, std::uint64_t{1} << 32), Filled("0"),
       Filled("4294967296"), Filled("4294967296"), not_int},
      {"VT_UI8 max", Variant::Unsigned(VarType::kUI8, kMax), Filled("4294967295"),
       Filled("18446744073709551615"), Filled("-1"), not_int},
      // Texts: the decimal parsers; a failed parse ends the query.
      {"VT_BSTR 12345", Variant::Bstr("12345"), Filled("12345"), Filled("12345"), Filled("12345"),
       Filled("12345")},
      {"VT_BSTR 4294967295", Variant::Bstr("4294967295"), Filled("4294967295"),
       Filled("4294967295"), Filled("4294967295"), Filled("4294967295")},
      {"VT_BSTR 4294967296", Variant::Bstr("4294967296"), Filled("0"), Filled("4294967296"),
       Filled("4294967296"), Filled("4294967296")},
      {"VT_BSTR uint64 max", Variant::Bstr("18446744073709551615"), Filled("4294967295"),
       Filled("18446744073709551615"),
       Ended("parsing \"18446744073709551615\": value out of range"),
       Filled("18446744073709551615")},
      {"VT_BSTR 2^64", Variant::Bstr("18446744073709551616"),
       Ended("parsing \"18446744073709551616\": value out of range"),
       Ended("parsing \"18446744073709551616\": value out of range"),
       Ended("parsing \"18446744073709551616\": value out of range"),
       Filled("18446744073709551616")},
      {"VT_BSTR int64 max", Variant::Bstr("9223372036854775807"), Filled("4294967295"),
       Filled("9223372036854775807"), Filled("9223372036854775807"), Filled("9223372036854775807")},
      {"VT_BSTR int64 max+1", Variant::Bstr("9223372036854775808"), Filled("0"),
       Filled("9223372036854775808"),
       Ended("parsing \"9223372036854775808\": value out of range"),
       Filled("9223372036854775808")},
      {"VT_BSTR -5", Variant::Bstr("-5"), Ended("parsing \"-5\": invalid syntax"),
       Ended("parsing \"-5\": invalid syntax"), Filled("-5"), Filled("-5")},
      {"VT_BSTR +7", Variant::Bstr("+7"), Ended("parsing \"+7\": invalid syntax"),
       Ended("parsing \"+7\": invalid syntax"), Filled("7"), Filled("+7")},
      {"VT_BSTR abc", Variant::Bstr("abc"), Ended("parsing \"abc\": invalid syntax"),
       Ended("parsing \"abc\": invalid syntax"), Ended("parsing \"abc\": invalid syntax"),
       Filled("abc")},
      {"VT_BSTR empty", Variant::Bstr(""), Ended("parsing \"\": invalid syntax"),
       Ended("parsing \"\": invalid syntax"), Ended("parsing \"\": invalid syntax"), Filled("")},
      {"VT_BSTR blank", Variant::Bstr(" 1"), Ended("parsing \" 1\": invalid syntax"),
       Ended("parsing \" 1\": invalid syntax"), Ended("parsing \" 1\": invalid syntax"),
       Filled(" 1")},
      // Every other type ends the record.
      AllMismatch("VT_BOOL", Variant::Of(VarType::kBool), "not a bool"),
      AllMismatch("VT_R4", Variant::Of(VarType::kR4), "not a Float32"),
      AllMismatch("VT_R8", Variant::Of(VarType::kR8), "unsupported type (float64)"),
      AllMismatch("VT_DATE", Variant::Of(VarType::kDate), "unsupported type (date)"),
      AllMismatch("VT_UINT", Variant::Unsigned(VarType::kUint, 5), "unsupported type (uint)"),
      AllMismatch("VT_INT_PTR", Variant::Of(VarType::kIntPtr), "unsupported type (intptr)"),
      AllMismatch("VT_UINT_PTR", Variant::Of(VarType::kUintPtr), "unsupported type (uintptr)"),
      AllMismatch("VT_DISPATCH", Variant::Of(VarType::kDispatch), "unsupported type (dispatch)"),
      AllMismatch("VT_UNKNOWN", Variant::Of(VarType::kUnknown), "unsupported type (unknown)"),
      AllMismatch("VT_EMPTY", Variant::Of(VarType::kEmpty), "unsupported type (<nil>)"),
      AllMismatch("VT_NULL", Variant::Null(), "unsupported type (<nil>)"),
      AllMismatch("VT_CY", Variant::Of(VarType::kCy), "unsupported type (<nil>)"),
      AllMismatch("VT_ERROR", Variant::Of(VarType::kError), "unsupported type (<nil>)"),
      AllMismatch("VT_VARIANT", Variant::Of(VarType::kVariant), "unsupported type (<nil>)"),
      AllMismatch("VT_DECIMAL", Variant::Of(VarType::kDecimal), "unsupported type (<nil>)"),
      AllMismatch("type 99", Variant::Of(static_cast<VarType>(99)), "unsupported type (<nil>)"),
  };
  // Each value runs through four separate queries, one per record type, each on a fresh backend.
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadOne<U32>(c.value), c.u32);
    EXPECT_EQ(LoadOne<U64>(c.value), c.u64);
    EXPECT_EQ(LoadOne<I64>(c.value), c.i64);
    EXPECT_EQ(LoadOne<Str>(c.value), c.str);
  }
}

// ---- rows with errors -----------------------------------------------------

using Memory = mem::Win32_PerfFormattedData_PerfOS_Memory;

ScriptedRow MemoryRow(std::uint64_t base) {
  // n(k) is base + k as decimal text, so those properties go through the parsers. The others are
  // I4 values, giving fields 11 to 17 for base 10.
  auto n = [&](std::uint64_t k) { return Variant::Bstr(std::to_string(base + k)); };
  return {{"AvailableBytes", n(1)},
          {"CommittedBytes", n(2)},
          {"PercentCommittedBytesInUse", Variant::I4(static_cast<std::int32_t>(base + 3))},
          {"FreeSystemPageTableEntries", Variant::I4(static_cast<std::int32_t>(base + 4))},
          {"PagesPerSec", Variant::I4(static_cast<std::int32_t>(base + 5))},
          {"PoolNonpagedBytes", n(6)},
          {"PagesOutputPerSec", Variant::I4(static_cast<std::int32_t>(base + 7))}};
}

// Replaces the value of the named property, or removes the property when value is empty. A name
// not in the row leaves it unchanged.
ScriptedRow With(ScriptedRow row, const std::string& property, std::optional<Variant> value) {
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (it->first != property) continue;
    if (value) {
      it->second = *value;
    } else {
      row.erase(it);
    }
    break;
  }
  return row;
}

// "a,b,c,d,e,f,g" of one record.
std::string Fields(const Memory& m) {
  // Field values in declaration order, matching the full10 to full30 strings below.
  return std::to_string(m.AvailableBytes) + "," + std::to_string(m.CommittedBytes) + "," +
         std::to_string(m.PercentCommittedBytesInUse) + "," +
         std::to_string(m.FreeSystemPageTableEntries) + "," + std::to_string(m.PagesPerSec) + "," +
         std::to_string(m.PoolNonpagedBytes) + "," + std::to_string(m.PagesOutputPerSec);
}

struct RowsCase {
  std::string name;
  std::vector<ScriptedRow> rows;
  Strings want_rows;
  std::string want_err;
  // The number of Next calls made. A complete enumeration makes one more call than there are rows,
  // which returns no item.
  int want_fetches;
};

TEST(QueryRowsTest, RowsWithErrors) {
  const std::string full10 = "11,12,13,14,15,16,17";
  const std::string full20 = "21,22,23,24,25,26,27";
  const std::string full30 = "31,32,33,34,35,36,37";
  // A mismatch ends only its record, so later fields stay zero ("21,22,0,0,0,0,0"). A missing
  // property just leaves its own field zero and loading continues ("21,22,23,0,25,26,27"). A parse
  // failure drops its row, and no further rows are fetched.
  const RowsCase cases[] = {
      {"all rows load", {MemoryRow(10), MemoryRow(20), MemoryRow(30)}, {full10, full20, full30},
       "<none>", 4},
      {"NULL in the third property of a middle row",
       {MemoryRow(10), With(MemoryRow(20), "PercentCommittedBytesInUse", Variant::Null()),
        MemoryRow(30)},
       {full10, "21,22,0,0,0,0,0", full30},
       "wmi: cannot load field \"PercentCommittedBytesInUse\" into a \"uint32\": unsupported type "
       "(<nil>)",
       4},
      {"two NULL rows name the later field",
       {With(MemoryRow(10), "PagesPerSec", Variant::Null()), MemoryRow(20),
        With(MemoryRow(30), "CommittedBytes", Variant::Null())},
       {"11,12,13,14,0,0,0", full20, "31,0,0,0,0,0,0"},
       "wmi: cannot load field \"CommittedBytes\" into a \"uint64\": unsupported type (<nil>)", 4},
      {"a missing property leaves its field zero, the rest filled",
       {MemoryRow(10), With(MemoryRow(20), "FreeSystemPageTableEntries", std::nullopt)},
       {full10, "21,22,23,0,25,26,27"},
       "wmi: cannot load field \"FreeSystemPageTableEntries\" into a \"uint32\": no such struct "
       "field",
       3},
      {"a type mismatch after a missing property is the record's result",
       {With(With(MemoryRow(10), "AvailableBytes", std::nullopt), "PoolNonpagedBytes",
             Variant::Of(VarType::kBool))},
       {"0,12,13,14,15,0,0"},
       "wmi: cannot load field \"PoolNonpagedBytes\" into a \"uint64\": not a bool", 2},
      {"abc ends the query: only the earlier rows stay",
       {MemoryRow(10), With(MemoryRow(20), "CommittedBytes", Variant::Bstr("abc")), MemoryRow(30)},
       {full10}, "parsing \"abc\": invalid syntax", 2},
      {"a failed parse after a mismatch: the parse error",
       {With(MemoryRow(10), "PagesPerSec", Variant::Null()),
        With(MemoryRow(20), "PoolNonpagedBytes", Variant::Bstr("-1"))},
       {"11,12,13,14,0,0,0"}, "parsing \"-1\": invalid syntax", 2},
      {"no rows", {}, {}, "<none>", 1},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    wmi.SetRows("Win32_PerfFormattedData_PerfOS_Memory", c.rows);
    // Five default rows are placed in the list beforehand. Each case expects only its loaded rows,
    // so the old rows must have been replaced; for "no rows" that leaves an empty list.
    std::vector<Memory> rows(5);  // replaced once the enumeration is reached
    Error err = Query(BuildQuery<Memory>(""), &rows);
    Strings got;
    for (const Memory& m : rows) got.push_back(Fields(m));
    EXPECT_EQ(got, c.want_rows);
    EXPECT_EQ(ErrText(err), c.want_err);
    Strings steps = wmi.Steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Next"), c.want_fetches);
    ASSERT_GE(steps.size(), 2u);
    // On every path here, the result set is released and the thread uninitialised as the last two
    // steps, in that order.
    EXPECT_EQ(steps[steps.size() - 2], "ReleaseSet");
    EXPECT_EQ(steps.back(), "UninitThread");
  }
}

// A query function built on RunQuery hands back the row it loaded together with the mismatch
// error.
TEST(QueryRowsTest, QueryFunctionReturnsRowsWithTheError) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  wmi.SetRows("Win32_PerfFormattedData_PerfOS_System",
              {{{"Processes", Variant::I4(120)}, {"ProcessorQueueLength", Variant::Null()}}});
  auto r = cpu::ProcInfo();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].Processes, 120u);
  EXPECT_EQ(ErrText(r.err),
            "wmi: cannot load field \"ProcessorQueueLength\" into a \"uint32\": unsupported type "
            "(<nil>)");
}

// ---- the steps and their failures -----------------------------------------

struct StepCase {
  std::string name;
  void (*script)(ScriptedWmi&);
  std::string want_err;
  Strings want_steps;
  bool list_replaced;
};

TEST(QueryStepsTest, FailuresAndInitPairing) {
  // An init error returns before anything else, so no uninit is made. Execute failures and a null
  // set make no ReleaseSet, since there is no set. A Count failure releases the set but never
  // resets the list. A fetch failure with its item returns before appending. A failure on the
  // final empty fetch keeps the loaded row.
  const StepCase cases[] = {
      {"S_OK", [](ScriptedWmi&) {}, "<none>",
       {"InitThread", "Execute", "Count", "Next", "Next", "ReleaseSet", "UninitThread"}, true},
      {"S_FALSE: proceeds and still uninitialises",
       [](ScriptedWmi& w) { w.init = InitOutcome::kAlready; }, "<none>",
       {"InitThread", "Execute", "Count", "Next", "Next", "ReleaseSet", "UninitThread"}, true},
      {"a foreign apartment: no locator, no uninit",
       [](ScriptedWmi& w) {
         w.init = NewError("Cannot change thread mode after it is set.");
       },
       "Cannot change thread mode after it is set.", {"InitThread"}, false},
      {"create object returned nil",
       [](ScriptedWmi& w) { w.execute_failure = NewError(std::string(kErrCreateObjectNil)); },
       "wmi: create object returned nil", {"InitThread", "Execute", "UninitThread"}, false},
      {"ExecQuery fails",
       [](ScriptedWmi& w) { w.execute_failure = NewError("Invalid query "); },
       "Invalid query ", {"InitThread", "Execute", "UninitThread"}, false},
      {"no object set: the enumerator is nil", [](ScriptedWmi& w) { w.null_set = true; },
       "can't get IEnumVARIANT, enum is nil", {"InitThread", "Execute", "UninitThread"}, false},
      {"Count fails", [](ScriptedWmi& w) { w.count_failure = NewError("Generic failure "); },
       "Generic failure ", {"InitThread", "Execute", "Count", "ReleaseSet", "UninitThread"},
       false},
      {"a fetch fails with its item",
       [](ScriptedWmi& w) { w.fetch_failures[0] = NewError("Access denied "); }, "Access denied ",
       {"InitThread", "Execute", "Count", "Next", "ReleaseSet", "UninitThread"}, true},
      {"a failure without an item fails the query",
       [](ScriptedWmi& w) { w.fetch_failures[1] = NewError("Access denied "); }, "Access denied ",
       {"InitThread", "Execute", "Count", "Next", "Next", "ReleaseSet", "UninitThread"}, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    wmi.SetRows("C", {{{"F", Variant::I4(9)}}});
    c.script(wmi);
    // The sentinel value 7 differs from the scripted 9, so any original row left behind fails the
    // check on the replaced list.
    std::vector<U32> rows(3, U32{7});
    Error err = Query("SELECT F FROM C", &rows);
    EXPECT_EQ(ErrText(err), c.want_err);
    EXPECT_EQ(wmi.Steps(), c.want_steps);
    if (c.list_replaced) {
      EXPECT_LE(rows.size(), 1u);
      for (const U32& r : rows) EXPECT_EQ(r.F, 9u);
    } else {
      // The three sentinel rows remain whenever the query failed before Count succeeded.
      EXPECT_EQ(rows.size(), 3u);  // untouched before the enumeration
    }
    // The lock was released on this path: another query runs.
    ScriptedWmi next;
    // A fresh backend takes over for the follow-up query. Its success shows that the lock was
    // released even on the failure path just run.
    SetPlatform(&next, &calls);
    std::vector<U32> more;
    EXPECT_EQ(Query("SELECT F FROM C", &more), nullptr);
  }
}

// The text goes to the backend exactly as given. Only the record's fields are read, so "Name",
// though present in the row and absent from the record, is never fetched.
TEST(QueryStepsTest, TextIsSentUnchanged) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  const std::string text =
      "SELECT OutputQueueLength,BytesTotalPerSec,BytesReceivedPerSec,BytesSentPerSec FROM "
      "Win32_PerfFormattedData_Tcpip_NetworkInterface";
  wmi.SetRows("Win32_PerfFormattedData_Tcpip_NetworkInterface",
              {{{"Name", Variant::Bstr("eth0")}, {"F", Variant::Bstr("5")}}});
  std::vector<U64> rows;
  EXPECT_EQ(Query(text, &rows), nullptr);
  EXPECT_EQ(wmi.Texts(), Strings{text});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].F, 5u);
  // The record alone decides what is read.
  Strings log = wmi.CallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Get F"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Get Name"), 0);
}

TEST(QueryStepsTest, CountIsOnlyAHint) {
  // The counts include huge, negative and zero values. The row count loaded and the reserved
  // capacity must not depend on any of them.
  const std::int64_t counts[] = {std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max(),
                                 -1, std::numeric_limits<std::int64_t>::min(), 0};
  for (std::int64_t count : counts) {
    SCOPED_TRACE(count);
    ScriptedWmi wmi;
    ScriptedCalls calls;
    ScopedPlatform platform(&wmi, &calls);
    wmi.SetRows("C", {{{"F", Variant::I4(1)}}, {{"F", Variant::I4(2)}}});
    wmi.count = count;
    std::vector<U32> rows;
    EXPECT_EQ(Query("SELECT F FROM C", &rows), nullptr);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].F, 2u);
    // This holds only because the count is clamped to kMaxReservedRows before Reset reserves
    // space.
    EXPECT_LE(rows.capacity(), static_cast<std::size_t>(internal::kMaxReservedRows));
  }
}

// ---- the query lock -------------------------------------------------------

TEST(QueryLockTest, NullDestinationFailsBeforeTheLock) {
  // The null-destination check returns before the lock is taken.
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  std::atomic<bool> inside{false}, release{false};
  // The holder thread blocks inside Execute while holding the lock, until release is set.
  wmi.on_execute = [&](std::string_view) {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  // While the holder is blocked, the main thread's null-destination query must return at once.
  // Release is only set afterwards, so a call that waited for the lock would hang the test.
  std::thread holder([] {
    std::vector<U32> rows;
    EXPECT_EQ(Query("SELECT F FROM C", &rows), nullptr);
  });
  while (!inside) std::this_thread::yield();
  // The lock is held by `holder`: the check must not wait for it.
  EXPECT_EQ(ErrText(Query<U32>("SELECT F FROM C", nullptr)), "wmi: invalid entity type");
  release = true;
  holder.join();
  // Only the holder's query reached the backend.
  EXPECT_EQ(wmi.Texts().size(), 1u);
}

TEST(QueryLockTest, QueriesFromTwoThreadsNeverOverlap) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  wmi.SetRows("C", {{{"F", Variant::I4(1)}}});
  std::atomic<int> active{0};
  std::atomic<int> overlaps{0};
  // Counts entries into Execute that find another query already inside. The 50 yields widen the
  // window in which an overlap could be seen.
  wmi.on_execute = [&](std::string_view wql) {
    if (active.fetch_add(1) != 0) ++overlaps;
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    active.fetch_sub(1);
    (void)wql;
  };
  auto run = [&](bool failing) {
    for (int i = 0; i < 200; ++i) {
      std::vector<U32> rows;
      // A query with a bad destination interleaves without touching the backend.
      if (failing && i % 2 == 0) {
        // Every other iteration of thread b adds a null-destination query. It must fail without
        // adding any backend steps.
        EXPECT_NE(Query<U32>("SELECT F FROM C", nullptr), nullptr);
      }
      EXPECT_EQ(Query("SELECT F FROM C", &rows), nullptr);
    }
  };
  std::thread a(run, false), b(run, true);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Every query paired its init with its uninit, in order, never interleaved.
  Strings steps = wmi.Steps();
  const Strings one = {"InitThread", "Execute", "Count", "Next", "Next", "ReleaseSet",
                       "UninitThread"};
  // 200 queries per thread on two threads give 400 runs of seven steps each. The null-destination
  // calls add none.
  ASSERT_EQ(steps.size(), 400 * one.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Checking position modulo seven shows that no query's steps interleaved with another's.
    ASSERT_EQ(steps[i], one[i % one.size()]) << i;
  }
}

TEST(QueryLockTest, CallsStayOnTheCallingThread) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform(&wmi, &calls);
  std::thread::id seen;
  // Records the thread on which the backend's Execute ran.
  wmi.on_execute = [&](std::string_view) { seen = std::this_thread::get_id(); };
  std::thread t([&] {
    std::vector<U32> rows;
    EXPECT_EQ(Query("SELECT F FROM C", &rows), nullptr);
    // Execute ran on the thread that called Query.
    EXPECT_EQ(seen, std::this_thread::get_id());
  });
  t.join();
}

TEST(SeamTest, NothingInstalledFailsInsteadOfCrashing) {
  // Clears both backends so the query path runs with nothing installed.
  SetPlatform(nullptr, nullptr);
  auto r = mem::PerfInfo();
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(ErrText(r.err), "sysinfo: no platform backend installed");
  // The calls interface reports failure as well, rather than dereferencing the missing backend.
  EXPECT_FALSE(Calls().GlobalMemoryStatus().ok());
}

}  // namespace
}  // namespace perfplugin::sysinfo::common
