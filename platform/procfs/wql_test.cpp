/*
 * Tests ParseWql against four kinds of input. Each query text the system builds from its sysinfo
 * record types parses to those records' field names and class name. The allowed spellings parse.
 * Malformed texts fail with their exact reason and offset. Every prefix of one full query is
 * checked for which lengths parse.
 */
#include "platform/procfs/wql.h"


#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pluginlib/textutil/quote.h"
#include "sysinfo/cpu/cpu.h"
#include "sysinfo/disk/disk.h"
#include "sysinfo/mem/mem.h"
#include "sysinfo/process/process.h"

namespace perfplugin::platform::procfs {
namespace {

// Field keys in the order ForEachField visits them, which is the order the expected query lists
// its properties.
template <typename T>
std::vector<std::string> FieldNames() {
  std::vector<std::string> names;
  record::ForEachField<T>([&](const auto& f) { names.emplace_back(f.key); });
  return names;
}

// The query a record type's BuildQuery text should parse to, with an optional condition.
template <typename T>
WqlQuery Expected(std::optional<WqlCondition> where = std::nullopt) {
  return WqlQuery{FieldNames<T>(), std::string(T::kClassName), std::move(where)};
}

struct SentCase {
  std::string name;
  std::string text;
  WqlQuery want;
};

TEST(WqlTest, ParsesEveryTextTheSystemSends) {
  using namespace sysinfo;
  const SentCase cases[] = {
      {"memory", common::BuildQuery<mem::Win32_PerfFormattedData_PerfOS_Memory>(""),
       Expected<mem::Win32_PerfFormattedData_PerfOS_Memory>()},
      {"virtual memory", common::BuildQuery<mem::Win32_OperatingSystem>(""),
       Expected<mem::Win32_OperatingSystem>()},
      {"processors", common::BuildQuery<cpu::Win32_PerfFormattedData_Counters_ProcessorInformation>(""),
       Expected<cpu::Win32_PerfFormattedData_Counters_ProcessorInformation>()},
      {"system", common::BuildQuery<cpu::Win32_PerfFormattedData_PerfOS_System>(""),
       Expected<cpu::Win32_PerfFormattedData_PerfOS_System>()},
      {"physical disks", common::BuildQuery<disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk>(""),
       Expected<disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk>()},
      {"logical disks", common::BuildQuery<disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk>(""),
       Expected<disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk>()},
      {"disk sizes", common::BuildQuery<disk::Win32_LogicalDisk>("where MediaType = 12"),
       Expected<disk::Win32_LogicalDisk>(WqlCondition{"MediaType", 12})},
      {"disk drives", common::BuildQuery<disk::Win32_DiskDrive>(""),
       Expected<disk::Win32_DiskDrive>()},
      {"processes", common::BuildQuery<process::Win32_PerfFormattedData_PerfProc_Process>(""),
       Expected<process::Win32_PerfFormattedData_PerfProc_Process>()},
      {"network",
       "SELECT OutputQueueLength,BytesTotalPerSec,BytesReceivedPerSec,BytesSentPerSec FROM "
       "Win32_PerfFormattedData_Tcpip_NetworkInterface",
       {{"OutputQueueLength", "BytesTotalPerSec", "BytesReceivedPerSec", "BytesSentPerSec"},
        "Win32_PerfFormattedData_Tcpip_NetworkInterface",
        std::nullopt}},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<WqlQuery> q = ParseWql(c.text);
    ASSERT_TRUE(q.ok()) << q.error()->Error();
    EXPECT_EQ(*q, c.want);
  }
}

TEST(WqlTest, AcceptsTheSpellingsAllowed) {
  const SentCase cases[] = {
      {"lower case keywords", "select Name, Size from Win32_LogicalDisk where MediaType = 12",
       {{"Name", "Size"}, "Win32_LogicalDisk", WqlCondition{"MediaType", 12}}},
      {"mixed case, no blanks around = and commas",
       "SeLeCt Name,Size FrOm X WHERE MediaType=12",
       {{"Name", "Size"}, "X", WqlCondition{"MediaType", 12}}},
      {"blank before a comma, runs of blanks", "SELECT  Name ,  Size   FROM   X   ",
       {{"Name", "Size"}, "X", std::nullopt}},
      {"tabs", "SELECT\tName\tFROM\tX\t", {{"Name"}, "X", std::nullopt}},
      {"signed condition", "SELECT Name FROM X where A = -5", {{"Name"}, "X", WqlCondition{"A", -5}}},
      {"plus sign", "SELECT Name FROM X where A = +5 ", {{"Name"}, "X", WqlCondition{"A", 5}}},
      {"int64 limits", "SELECT Name FROM X where A = -9223372036854775808",
       {{"Name"}, "X", WqlCondition{"A", INT64_MIN}}},
      {"a keyword as a property", "SELECT Where FROM X", {{"Where"}, "X", std::nullopt}},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<WqlQuery> q = ParseWql(c.text);
    ASSERT_TRUE(q.ok()) << q.error()->Error();
    EXPECT_EQ(*q, c.want);
  }
}

struct BadCase {
  std::string text;
  std::string want;  // the reason and offset after the quoted text
};

TEST(WqlTest, RejectsEverythingElse) {
  // For "SELECT Name Size FROM X", the blanks after Name are taken, Keyword("FROM") fails at
  // "Size", and the offset is 12. In "A = '12'" the quote is no digit, so an empty number is
  // parsed. One past INT64_MAX is out of range, while INT64_MIN parses above. A newline is not a
  // blank.
  const BadCase cases[] = {
      {"", "expected SELECT at offset 0"},
      {" SELECT Name FROM X", "expected SELECT at offset 0"},
      {"SELECTName FROM X", "expected SELECT at offset 0"},
      {"UPDATE X SET A = 1", "expected SELECT at offset 0"},
      {"SELECT", "expected a blank after SELECT at offset 6"},
      {"SELECT * FROM X", "expected a property name at offset 7"},
      {"SELECT 1a FROM X", "expected a property name at offset 7"},
      {"SELECT Name,,Size FROM X", "expected a property name at offset 12"},
      {"SELECT Name, FROM X", "expected \",\" or FROM at offset 18"},
      {"SELECT Name Size FROM X", "expected \",\" or FROM at offset 12"},
      {"SELECT Name", "expected \",\" or a blank at offset 11"},
      {"SELECT Name FROM", "expected a blank after FROM at offset 16"},
      {"SELECT Name FROM ", "expected a class name at offset 17"},
      {"SELECT Name FROM X;", "unexpected character at offset 18"},
      {"SELECT Name FROM X.Y", "unexpected character at offset 18"},
      {"SELECT Name FROM X Y", "expected WHERE or the end at offset 19"},
      {"SELECT Name FROM X where", "expected a blank after WHERE at offset 24"},
      {"SELECT Name FROM X where ", "expected a property name at offset 25"},
      {"SELECT Name FROM X where A", "expected \"=\" at offset 26"},
      {"SELECT Name FROM X where A > 1", "expected \"=\" at offset 27"},
      {"SELECT Name FROM X where A = ", "expected an integer (parsing \"\": invalid syntax) at offset 29"},
      {"SELECT Name FROM X where A = '12'",
       "expected an integer (parsing \"\": invalid syntax) at offset 29"},
      {"SELECT Name FROM X where A = -", "expected an integer (parsing \"-\": invalid syntax) at offset 29"},
      {"SELECT Name FROM X where A = 9223372036854775808",
       "expected an integer (parsing \"9223372036854775808\": value out of range) at offset 29"},
      {"SELECT Name FROM X where A = 1x", "unexpected text after the condition at offset 30"},
      {"SELECT Name FROM X where A = 1 AND B = 2",
       "unexpected text after the condition at offset 31"},
      {"SELECT Name FROM X\n", "unexpected character at offset 18"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<WqlQuery> q = ParseWql(c.text);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error()->Error(), "procfs: cannot parse query " + textutil::Quote(c.text) + ": " + c.want);
  }
}

// Every prefix of a full text: only those that are themselves complete parse.
TEST(WqlTest, TextCutAtEveryByte) {
  const std::string text = "SELECT Name, Size FROM Win32_LogicalDisk where MediaType = 12";
  const std::size_t class_start = text.find("Win32");
  const std::size_t class_end = class_start + std::string("Win32_LogicalDisk").size();
  const std::size_t number = text.find("12");
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    Result<WqlQuery> q = ParseWql(text.substr(0, n));
    // Prefixes parse from the first letter of the class name through one blank after it. Adding
    // "w" fails, as it is not WHERE. Prefixes also parse once at least one digit of the condition
    // is present, for example "= 1".
    const bool complete = (n > class_start && n <= class_end + 1) || n > number;
    ASSERT_EQ(q.ok(), complete) << (q.ok() ? "" : q.error()->Error());
    if (n > number) {
      // Dereferencing q is sound here because n > number makes complete true, so the ASSERT above
      // has already held q.ok().
      EXPECT_EQ(q->where->value, n == text.size() ? 12 : 1);
    }
  }
}

}  // namespace
}  // namespace perfplugin::platform::procfs
