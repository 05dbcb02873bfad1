/*
 * Tests the procfs backend end to end: a Fixture roots Files at a test data tree, drives time with
 * a fake Ticker and builds a Backend from a list of class definitions. Execute turns a WQL query
 * into a result set, which is read back with Count and Next. The tests check how values come out
 * as WMI variants, which queries are refused and with what text, and how the real query path fills
 * typed records. They also check how one sampling window is shared between counter queries and
 * taken again after Reset. Smaller tests cover Files, KeyedNumber and one query against the live
 * system.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/procfs/procfs.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/common/wmi.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::platform::procfs {
namespace {

using sysinfo::common::Variant;
using sysinfo::common::VarType;

// The test data tree; the tests below expect its proc directory to hold the entries 1, 42, self,
// meminfo, stat, vmstat, interrupts, diskstats, net and sys.
const std::string kSmall = std::string(PROCFS_TESTDATA) + "/small";

// A monotonic clock that moves 1 ms per reading and as far as asked per sleep.
class FakeTicker final : public Ticker {
 public:
  // Each reading advances 1 ms before returning, so a window's elapsed time exceeds what was slept
  // by the readings taken meanwhile.
  std::int64_t NowNs() override { return now_ += 1'000'000; }
  // Records every requested wait, so tests can count sleeps and check their lengths.
  void SleepNs(std::int64_t ns) override {
    sleeps.push_back(ns);
    now_ += ns;
  }
  std::vector<std::int64_t> sleeps;

 private:
  // Starts at 5 s, so the first reading returns 5'001'000'000.
  std::int64_t now_ = 5'000'000'000;
};

// Renders one property as its type tag and value; a nullopt from Get prints "<failed>", and types
// other than I4, BSTR and NULL print their numeric tag.
std::string Describe(const std::optional<Variant>& v) {
  if (!v) return "<failed>";
  switch (v->type) {
    case VarType::kI4:
      return "I4 " + std::to_string(v->i);
    case VarType::kBstr:
      return "BSTR " + v->s;
    case VarType::kNull:
      return "NULL";
    default:
      return "type " + std::to_string(static_cast<int>(v->type));
  }
}

// A class of every type, with a filter column.
ClassDef TestClass() {
  // Row a holds the largest uint32 and uint64 values. Row b sets Small to 2^32, which does not fit
  // in uint32, and leaves Big and Label unset. Row c sets only Name and MediaType. MediaType 12
  // matches rows a and c, and 11 matches only b.
  return ClassDef{"Test_Class",
                  {{"Name", CimType::kString},
                   {"Small", CimType::kUint32},
                   {"Big", CimType::kUint64},
                   {"Label", CimType::kString},
                   {"MediaType", CimType::kUint32}},
                  [](Context&) -> Result<std::vector<Row>> {
                    std::vector<Row> rows(3);
                    rows[0]
                        .Set("Name", "a")
                        .Set("Small", 4294967295u)
                        .Set("Big", std::numeric_limits<std::uint64_t>::max())
                        .Set("Label", "x")
                        .Set("MediaType", 12);
                    rows[1].Set("Name", "b").Set("Small", std::uint64_t{1} << 32).Set("MediaType", 11);
                    rows[2].Set("Name", "c").Set("MediaType", 12);
                    return rows;
                  }};
}

struct Fixture {
  // Members are initialised in declaration order, so files and ticker exist before backend takes
  // them; the Registry holds exactly the given classes.
  explicit Fixture(ClassList classes) : files(kSmall), backend(files, ticker, Registry(std::move(classes))) {}
  Files files;
  FakeTicker ticker;
  Backend backend;
};

// The rows of `wql` as "Prop=value;..." for the given properties.
std::vector<std::string> Answer(Backend& b, const std::string& wql, std::vector<std::string> props) {
  // An error from Execute becomes a single "error: ..." line, so a test comparing rows also shows
  // the failure text.
  auto set = b.Execute(wql);
  if (!set.ok()) return {"error: " + set.error()->Error()};
  std::vector<std::string> out;
  // Count is taken before iterating; the check below expects it to equal the number of rows Next
  // yields, where an empty item ends the set.
  auto count = (*set)->Count();
  for (;;) {
    auto f = (*set)->Next();
    if (!f.item) break;
    std::string line;
    // Every listed property is read whether or not the query selected it, so the output shows what
    // unselected and unknown names return.
    for (const std::string& p : props) line += p + "=" + Describe(f.item->Get(p)) + ";";
    out.push_back(line);
  }
  EXPECT_EQ(*count, static_cast<std::int64_t>(out.size()));
  return out;
}

TEST(ProcfsBackendTest, AnswersWithWmiTypes) {
  Fixture fx({TestClass()});
  using V = std::vector<std::string>;
  // 4294967295 comes back as I4 -1, the same 32 bits read as signed, and the largest uint64 as
  // decimal text. Name appears though unselected, Label and the unknown NoSuch are NULL, and
  // lowercase "small" finds Small. Row b's 2^32 reads as I4 0, as do unset numbers.
  EXPECT_EQ(Answer(fx.backend, "SELECT Small, Big FROM Test_Class",
                   {"Small", "Big", "Name", "Label", "NoSuch", "small"}),
            (V{"Small=I4 -1;Big=BSTR 18446744073709551615;Name=BSTR a;Label=NULL;NoSuch=NULL;small=I4 -1;",
               "Small=I4 0;Big=BSTR 0;Name=BSTR b;Label=NULL;NoSuch=NULL;small=I4 0;",
               "Small=I4 0;Big=BSTR 0;Name=BSTR c;Label=NULL;NoSuch=NULL;small=I4 0;"}));
  // Keywords and the class name match case-insensitively, and only the MediaType 12 rows a and c
  // remain. The unselected filter column is NULL, while c's unset but selected Label is an empty
  // BSTR rather than NULL.
  EXPECT_EQ(Answer(fx.backend, "select label from test_class where MediaType = 12",
                   {"Label", "MediaType", "Name"}),
            (V{"Label=BSTR x;MediaType=NULL;Name=BSTR a;", "Label=BSTR ;MediaType=NULL;Name=BSTR c;"}));
  // A negative value matches no uint32 MediaType, so the set is empty rather than an error.
  EXPECT_EQ(Answer(fx.backend, "SELECT Name FROM Test_Class where MediaType = -12", {"Name"}), V{});
}

TEST(ProcfsBackendTest, RefusesWhatItCannotAnswer) {
  ClassList classes = {TestClass()};
  // Its row function fails; the expected error is that text unchanged, with no procfs prefix.
  classes.push_back(ClassDef{"Failing",
                             {{"Name", CimType::kString}},
                             [](Context&) -> Result<std::vector<Row>> { return NewError("no source"); }});
  // Sets a string on the uint32 column N, which Execute must reject rather than convert.
  classes.push_back(ClassDef{"Mistyped",
                             {{"Name", CimType::kString}, {"N", CimType::kUint32}},
                             [](Context&) -> Result<std::vector<Row>> {
                               std::vector<Row> rows(1);
                               rows[0].Set("N", "seven");
                               return rows;
                             }});
  Fixture fx(std::move(classes));
  const struct {
    std::string wql, want;
  } cases[] = {
      {"SELECT Name FROM Win32_Nothing",
       "procfs: unknown class \"Win32_Nothing\" in query \"SELECT Name FROM Win32_Nothing\""},
      {"SELECT Name, Bogus FROM Test_Class",
       "procfs: unknown property \"Bogus\" of class Test_Class in query \"SELECT Name, Bogus FROM "
       "Test_Class\""},
      {"SELECT Name FROM Test_Class where Label = 1",
       "procfs: cannot filter on \"Label\" of class Test_Class in query \"SELECT Name FROM "
       "Test_Class where Label = 1\""},
      {"SELECT Name FROM Test_Class where Bogus = 1",
       "procfs: cannot filter on \"Bogus\" of class Test_Class in query \"SELECT Name FROM "
       "Test_Class where Bogus = 1\""},
      {"SELECT * FROM Test_Class",
       "procfs: cannot parse query \"SELECT * FROM Test_Class\": expected a property name at offset 7"},
      {"SELECT Name FROM Failing", "no source"},
      {"SELECT N FROM Mistyped", "procfs: class Mistyped gave property N a value of the wrong type"},
  };
  // Every case must fail at Execute itself. Each error except the row function's own names the
  // class and quotes the whole query; offset 7 in the parse error is the position of '*' after
  // "SELECT ".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wql);
    auto set = fx.backend.Execute(c.wql);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error()->Error(), c.want);
  }
}

// The real filling paths run: uint32 as VT_I4, uint64 as text.
TEST(ProcfsBackendTest, FillsRecordsThroughTheQueryOperation) {
  // ScopedPlatform routes the generic sysinfo Query through this backend for the scope, so the
  // Win32_OperatingSystem records are filled by the same conversions as WMI results.
  Fixture fx(MemoryClasses());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&fx.backend, &calls);
  std::vector<sysinfo::mem::Win32_OperatingSystem> rows;
  Error err = sysinfo::common::Query(
      sysinfo::common::BuildQuery<sysinfo::mem::Win32_OperatingSystem>(""), &rows);
  ASSERT_EQ(err, nullptr) << err->Error();
  ASSERT_EQ(rows.size(), 1u);
  // Each expected figure is the sum of two numbers from the test data, checking that the computed
  // value reaches the typed field intact.
  EXPECT_EQ(rows[0].TotalVirtualMemorySize, 16318480u + 2097148u);
  EXPECT_EQ(rows[0].FreeVirtualMemory, 10423412u + 2097148u);
  // Name is returned although only FreeVirtualMemory was selected.
  EXPECT_EQ(Answer(fx.backend, "SELECT FreeVirtualMemory FROM Win32_OperatingSystem", {"Name"}),
            std::vector<std::string>{"Name=BSTR Linux 6.1.0-18-amd64;"});
  // Not a counter: no window.
  EXPECT_FALSE(fx.backend.window().Taken());
  EXPECT_TRUE(fx.ticker.sleeps.empty());
}

TEST(ProcfsBackendTest, MissingMeminfoFailsTheQuery) {
  // With a root lacking proc/meminfo, the open error reaches Execute with the full rooted path and
  // the errno text.
  Files files(std::string(PROCFS_TESTDATA) + "/none");
  FakeTicker ticker;
  Backend backend(files, ticker, Registry(MemoryClasses()));
  auto set = backend.Execute("SELECT FreeVirtualMemory FROM Win32_OperatingSystem");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error()->Error(), "open \"" + std::string(PROCFS_TESTDATA) +
                                      "/none/proc/meminfo\": No such file or directory");
}

TEST(ProcfsBackendTest, DefaultRegistryHasEveryClassOnceWithItsKey) {
  // Find must match the class name case-insensitively.
  Registry r = Registry::Default();
  ASSERT_NE(r.Find("win32_operatingsystem"), nullptr);
  std::vector<std::string> seen;
  for (const ClassDef& c : r.classes()) {
    SCOPED_TRACE(std::string(c.name));
    // Each name is compared with every earlier one, so a duplicate fails at its second occurrence.
    for (const std::string& s : seen) EXPECT_NE(s, c.name);
    seen.emplace_back(c.name);
    bool has_key = false;
    for (const Property& p : c.properties) {
      // Only the last property named Name decides, and it must be a string.
      if (p.name == "Name") has_key = p.type == CimType::kString;
    }
    EXPECT_TRUE(has_key);
    // rows is the class's row function, which must be set for the class to answer.
    EXPECT_TRUE(static_cast<bool>(c.rows));
  }
}

// ---- the sampling window --------------------------------------------------

TEST(SamplingWindowTest, TwoCounterQueriesWaitOnce) {
  std::vector<const Sample*> seen;
  // Each counter class records the address of the Sample that Window returns, so equal pointers
  // show the classes shared one window.
  auto counter = [&](std::string_view name) {
    return ClassDef{name, {{"Name", CimType::kString}}, [&seen](Context& ctx) -> Result<std::vector<Row>> {
                      seen.push_back(&ctx.Window());
                      std::vector<Row> rows(1);
                      rows[0].Set("Name", "_Total");
                      return rows;
                    }};
  };
  ClassList classes = {counter("Counter_A"), counter("Counter_B"), TestClass()};
  Fixture fx(std::move(classes));

  // A class that never calls Window leaves the window untaken.
  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Test_Class").ok());
  EXPECT_FALSE(fx.backend.window().Taken());

  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Counter_A").ok());
  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Counter_B").ok());
  // Counter_A again reuses the same sample, because the window stays taken until Reset.
  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Counter_A").ok());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  // One wait, just long enough: each source over its own two reads.
  ASSERT_EQ(fx.ticker.sleeps.size(), 1u);
  const Sample& s = *seen[0];
  // Pointers to the five Reading members that hold rate sources; each pair must span at least the
  // window.
  for (Stamped Reading::*source : {&Reading::stat, &Reading::vmstat, &Reading::interrupts,
                                   &Reading::diskstats, &Reading::net_dev}) {
    Result<Pair> p = s.Of(source);
    ASSERT_TRUE(p.ok()) << p.error()->Error();
    // The upper bound allows the 1 ms that FakeTicker adds for each reading taken around the
    // single sleep.
    EXPECT_GE(p->elapsed_ns, kSamplingWindowNs);
    EXPECT_LE(p->elapsed_ns, kSamplingWindowNs + 3'000'000);
  }
  // Both readings hold every rate source, and no process.
  for (const Reading* r : {&s.before, &s.after}) {
    // Both readings must contain each source's text from the test tree.
    EXPECT_EQ(r->stat.text.substr(0, 5), "cpu  ");
    EXPECT_EQ(r->vmstat.text, "pgmajfault 1200\npswpout 30\n");
    EXPECT_NE(r->interrupts.text.find("LOC:"), std::string::npos);
    EXPECT_NE(r->diskstats.text.find(" sda "), std::string::npos);
    EXPECT_NE(r->net_dev.text.find("eth0:"), std::string::npos);
  }

  // Processes asked after a window taken without them get a window of
  // their own.
  Result<const ProcessSample*> p = fx.backend.window().Processes();
  ASSERT_TRUE(p.ok()) << p.error()->Error();
  // Taking the process window costs one more sleep.
  EXPECT_EQ(fx.ticker.sleeps.size(), 2u);
  ASSERT_EQ((*p)->after.size(), 2u);  // "self" is no pid
  // Pids come back sorted, so index 1 is pid 42; its comm contains a space.
  EXPECT_EQ((*p)->after[1].stat.comm, "my prog");
  EXPECT_EQ((*p)->after[1].stat.pid, 42);

  // After Reset the next counter query takes a fresh window and sleeps again.
  fx.backend.window().Reset();
  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Counter_B").ok());
  EXPECT_EQ(fx.ticker.sleeps.size(), 3u);
}

// Told that the run will query a class that reads the processes, the
// first counter query reads them with its own first reading: one wait.
TEST(SamplingWindowTest, ExpectedProcessesShareTheWindow) {
  // ProcessClasses supplies the process class that Expect names below in lowercase.
  ClassList classes = ProcessClasses();
  classes.push_back(ClassDef{"Counter_A", {{"Name", CimType::kString}},
                             [](Context& ctx) -> Result<std::vector<Row>> {
                               (void)ctx.Window();
                               return std::vector<Row>{};
                             }});
  Fixture fx(std::move(classes));
  fx.backend.Expect("Win32_Nothing");  // an unknown class changes nothing
  // The lowercase name still matches the process class.
  fx.backend.Expect("win32_perfformatteddata_perfproc_process");
  ASSERT_TRUE(fx.backend.Execute("SELECT Name FROM Counter_A").ok());
  ASSERT_EQ(fx.ticker.sleeps.size(), 1u);
  Result<const ProcessSample*> p = fx.backend.window().Processes();
  ASSERT_TRUE(p.ok()) << p.error()->Error();
  // Before and after each hold both processes, so no second window is needed.
  EXPECT_EQ((*p)->before.size(), 2u);
  EXPECT_EQ((*p)->after.size(), 2u);
  EXPECT_EQ(fx.ticker.sleeps.size(), 1u) << "no second window";
}

TEST(SamplingWindowTest, SlowReadingNeedsNoSleep) {
  // A reading that itself took the whole window: no sleep at all.
  class SlowTicker final : public Ticker {
   public:
    // Each reading jumps a whole window, so the stamps around any read already differ by at least
    // kSamplingWindowNs.
    std::int64_t NowNs() override { return now_ += kSamplingWindowNs; }
    void SleepNs(std::int64_t) override { ++sleeps; }
    int sleeps = 0;

   private:
    std::int64_t now_ = 0;
  } ticker;
  Files files(kSmall);
  // A Window works on its own without a Backend; Get takes the sample.
  Window w(files, ticker);
  const Sample& s = w.Get();
  EXPECT_EQ(ticker.sleeps, 0);
  // The elapsed time comes from the readings alone, since nothing was slept.
  EXPECT_GE(s.Of(&Reading::net_dev)->elapsed_ns, kSamplingWindowNs);
}

TEST(FilesTest, RootedAccess) {
  // The trailing slash in the root must not double up in rooted paths.
  Files files(kSmall + "/");
  EXPECT_EQ(files.Rooted("/proc/stat"), kSmall + "/proc/stat");
  auto names = files.List("/proc");
  ASSERT_TRUE(names.ok());
  // List returns the names sorted, including non-numeric entries such as self.
  EXPECT_EQ(*names, (std::vector<std::string>{"1", "42", "diskstats", "interrupts", "meminfo", "net",
                                              "self", "stat", "sys", "vmstat"}));
  auto missing = files.Read("/proc/nothing");
  ASSERT_FALSE(missing.ok());
  // The error names the rooted path, not the path asked for.
  EXPECT_EQ(missing.error()->Error(),
            "open \"" + kSmall + "/proc/nothing\": No such file or directory");
  auto dir = files.Stat("/proc");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->is_dir);
}

TEST(KeyedNumberTest, Lines) {
  // A key must match the whole name before the colon, so Mem matches nothing and MemTotal does not
  // pick MemTotalX. Space after the colon is optional, the last line needs no newline, and a
  // non-numeric value gives nullopt.
  const std::string text = "MemTotal:  100 kB\nMemTotalX: 5 kB\nBad: x kB\nSwap:7\nLast: 9";
  EXPECT_EQ(KeyedNumber(text, "MemTotal"), 100u);
  EXPECT_EQ(KeyedNumber(text, "MemTotalX"), 5u);
  EXPECT_EQ(KeyedNumber(text, "Swap"), 7u);
  EXPECT_EQ(KeyedNumber(text, "Last"), 9u);
  EXPECT_EQ(KeyedNumber(text, "Bad"), std::nullopt);
  EXPECT_EQ(KeyedNumber(text, "Mem"), std::nullopt);
  EXPECT_EQ(KeyedNumber(text, "Absent"), std::nullopt);
}

// The live system answers too (a smoke test: shapes, not figures).
TEST(ProcfsLiveTest, OperatingSystemRow) {
  // An empty root makes the rooted paths those of the running system.
  Files files("");
  Backend backend(files, SystemTicker(), Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);
  std::vector<sysinfo::mem::Win32_OperatingSystem> rows;
  ASSERT_EQ(sysinfo::common::Query(
                sysinfo::common::BuildQuery<sysinfo::mem::Win32_OperatingSystem>(""), &rows),
            nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].TotalVirtualMemorySize, 0u);
  // Only shapes are checked, since live figures vary.
  EXPECT_LE(rows[0].FreeVirtualMemory, rows[0].TotalVirtualMemorySize);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
