// The text form the writer produces and the reading rules of the reader.
#include "pluginlib/json/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"

namespace perfplugin::json {
namespace {

using record::Field;
using record::Time;

// Encodes with no length limit and records a test failure on error, still returning whatever text
// was produced, so a failed encode shows up as a wrong string in the calling test.
template <typename T>
std::string Write(const T& v) {
  std::string out;
  Error err = EncodeText(v, &out);
  EXPECT_EQ(err, nullptr) << err->Error();
  return out;
}

// Returns only the encoder's error and drops the text, which is incomplete whenever that error is
// set.
template <typename T>
Error WriteError(const T& v) {
  std::string out;
  return EncodeText(v, &out);
}

// The inner error of a failed read, which must be "JSONFailedToDeserialize".
std::string ReadMismatch(Error err) {
  // A failed read is expected as a coded exception wrapping the decoder's first mismatch; the
  // placeholder strings turn a missing wrapper or inner error into a plain inequality in the
  // calling test instead of a crash.
  auto ex = exception::AsException(err);
  if (ex == nullptr) return "(no coded error)";
  EXPECT_EQ(ex->GetErrorCode(), kJSONFailedToDeserialize);
  return ex->GetInnerError() ? ex->GetInnerError()->Error() : "(no inner error)";
}

// ---- Writing

TEST(WriteTest, FloatsTakeTheFewestDigitsInPlainOrExponentForm) {
  // Each expected text holds the fewest digits that read back to the same double. Plain form is
  // used up to 1e20 and down to 0.000001; 1e-7 and 1e21 switch to exponent form, with "+" on
  // positive exponents. 9007199254740993 has no exact double and becomes 2^53, 9007199254740992.
  // 12345678901234567890 keeps 17 significant digits and pads with zeros.
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {37, "37"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {0.00000015, "1.5e-7"},
      {-0.00000015, "-1.5e-7"},
      {1e-10, "1e-10"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"},
      {999999999999999999999.0, "1e+21"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Write(c.in), std::string(c.want) + "\n");
  }
}

TEST(WriteTest, NonFiniteFloatsCannotBeWritten) {
  struct Case {
    double in;
    const char* message;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The bad value sits between two good elements, so the error raised in the middle must stop
    // the array; only the message is checked, because the text is then incomplete.
    Error err = WriteError(std::vector<double>{1, c.in, 2});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), c.message);
  }
}

TEST(WriteTest, TextEscapes) {
  // Beyond the escapes JSON requires, the writer also escapes <, & and > and the two separators.
  // It replaces each byte of an invalid sequence on its own, so a sequence cut short after two
  // bytes yields two replacement escapes, and a stray continuation byte yields one, followed by a
  // valid pair that passes through unchanged.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"backspace and form feed", "\b\f", R"("\u0008\u000c")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "a<b&c>", R"("a\u003cb\u0026c\u003e")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"delete and slash unchanged", "\x7f/", "\"\x7f/\""},
      {"valid multibyte unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      {"invalid byte", "a\xFFz", R"("a\ufffdz")"},
      {"cut short sequence, byte by byte", "\xE2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"stray continuation then valid", "\x80\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(c.in), c.want + "\n");
  }
}

TEST(WriteTest, IntegersOfEveryWidth) {
  // Each element goes on its own line behind three blanks, and the int64 extremes print in full;
  // narrower signed and unsigned widths go through Int and Uint.
  EXPECT_EQ(Write(std::vector<std::int64_t>{0, -1, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()}),
            "[\n   0,\n   -1,\n   -9223372036854775808,\n   9223372036854775807\n]\n");
  EXPECT_EQ(Write(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615\n");
  EXPECT_EQ(Write(std::numeric_limits<std::uint32_t>::max()), "4294967295\n");
  EXPECT_EQ(Write(std::numeric_limits<std::int32_t>::min()), "-2147483648\n");
  EXPECT_EQ(Write(std::int16_t{-300}), "-300\n");
  EXPECT_EQ(Write(std::int8_t{-5}), "-5\n");
  EXPECT_EQ(Write(std::uint8_t{200}), "200\n");
}

// Spare and Missing share one type: Spare holds an empty vector and Missing is absent, which shows
// the difference between [] and null.
struct Example {
  std::string Name;
  std::int32_t Count = 0;
  double Ratio = 0;
  std::optional<std::vector<std::int64_t>> Items;
  std::map<std::string, std::uint32_t> Limits;
  std::optional<std::vector<std::int64_t>> Spare;
  std::optional<std::vector<std::int64_t>> Missing;
  Time When;
  static constexpr auto Fields() {
    return std::make_tuple(Field("name", &Example::Name), Field("count", &Example::Count),
                           Field("ratio", &Example::Ratio), Field("items", &Example::Items),
                           Field("limits", &Example::Limits), Field("spare", &Example::Spare),
                           Field("missing", &Example::Missing), Field("when", &Example::When));
  }
};

TEST(WriteTest, ExampleRecordByteForByte) {
  Example e;
  e.Name = "a<b";
  e.Count = 3;
  e.Ratio = 0.5;
  e.Items = std::vector<std::int64_t>{1, 2};
  // Limits is a std::map, so "A" is written before "b" whatever order the entries were given in.
  e.Limits = {{"b", 2}, {"A", 1}};
  e.Spare.emplace();
  // The 250000000 nanoseconds are written as ".25", with trailing zeros dropped.
  e.When = Time::Date(2017, 6, 1, 12, 0, 0, 250000000);
  EXPECT_EQ(Write(e),
            "{\n"
            "   \"name\": \"a\\u003cb\",\n"
            "   \"count\": 3,\n"
            "   \"ratio\": 0.5,\n"
            "   \"items\": [\n"
            "      1,\n"
            "      2\n"
            "   ],\n"
            "   \"limits\": {\n"
            "      \"A\": 1,\n"
            "      \"b\": 2\n"
            "   },\n"
            "   \"spare\": [],\n"
            "   \"missing\": null,\n"
            "   \"when\": \"2017-06-01T12:00:00.25Z\"\n"
            "}\n");
}

TEST(WriteTest, TableKeysInByteOrder) {
  // std::map orders std::string keys byte by byte, so the empty key comes first, capitals come
  // before lower case, and the key whose first byte is above 0x7f comes last; the writer keeps
  // that order.
  std::map<std::string, int> t = {{"b", 3}, {"a", 2}, {"A", 1}, {"Z", 0}, {"\xC3\xA9", 4}, {"", 5}};
  EXPECT_EQ(Write(t),
            "{\n   \"\": 5,\n   \"A\": 1,\n   \"Z\": 0,\n   \"a\": 2,\n   \"b\": 3,\n"
            "   \"\xC3\xA9\": 4\n}\n");
}

struct Empty {
  static constexpr auto Fields() { return std::make_tuple(); }
};

// Ref points to an empty record and NoRef is null, while NoTable is an absent optional and
// EmptyTable an empty map, so one record shows both null and "{}" for references and tables.
struct Holder {
  std::shared_ptr<Empty> Ref;
  std::shared_ptr<Empty> NoRef;
  std::optional<std::map<std::string, bool>> NoTable;
  std::map<std::string, bool> EmptyTable;
  std::vector<Empty> Two;
  static constexpr auto Fields() {
    return std::make_tuple(Field("ref", &Holder::Ref), Field("noRef", &Holder::NoRef),
                           Field("noTable", &Holder::NoTable), Field("emptyTable", &Holder::EmptyTable),
                           Field("two", &Holder::Two));
  }
};

TEST(WriteTest, AbsentEmptyAndNested) {
  Holder h;
  h.Ref = std::make_shared<Empty>();
  h.Two.resize(2);
  EXPECT_EQ(Write(h),
            "{\n"
            "   \"ref\": {},\n"
            "   \"noRef\": null,\n"
            "   \"noTable\": null,\n"
            "   \"emptyTable\": {},\n"
            "   \"two\": [\n"
            "      {},\n"
            "      {}\n"
            "   ]\n"
            "}\n");
  EXPECT_EQ(Write(Empty()), "{}\n");
  // nullptr is written as null; it is checked before the text branch because it also converts to
  // std::string_view.
  EXPECT_EQ(Write(nullptr), "null\n");
  EXPECT_EQ(Write(std::vector<std::nullptr_t>{nullptr, nullptr}), "[\n   null,\n   null\n]\n");
  EXPECT_EQ(Write(std::map<std::string, std::nullptr_t>{{"a", nullptr}}), "{\n   \"a\": null\n}\n");
  EXPECT_EQ(Write(std::vector<std::vector<int>>{{}, {1}}), "[\n   [],\n   [\n      1\n   ]\n]\n");
}

TEST(WriteTest, GenericValues) {
  // Generic object keys come out in byte order ("B", "a", "b"), not in the order given, and an
  // empty Object is written as "{}".
  Value v = Object{{"b", Array{1, true, nullptr, "x"}}, {"B", Object{}}, {"a", 2.5}};
  EXPECT_EQ(Write(v),
            "{\n"
            "   \"B\": {},\n"
            "   \"a\": 2.5,\n"
            "   \"b\": [\n"
            "      1,\n"
            "      true,\n"
            "      null,\n"
            "      \"x\"\n"
            "   ]\n"
            "}\n");
  EXPECT_EQ(Write(Value()), "null\n");
}

TEST(WriteTest, TimestampsOutsideFourDigitYearsCannotBeWritten) {
  // A default Time is written as year 1 at midnight UTC, which lies inside the writable range.
  EXPECT_EQ(Write(Time()), "\"0001-01-01T00:00:00Z\"\n");
  // Years 10000 and -1 lie just outside the four-digit years, one on each side.
  for (Time t : {Time::Date(10000, 1, 1, 0, 0, 0, 0), Time::Date(-1, 1, 1, 0, 0, 0, 0)}) {
    Error err = WriteError(t);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->Error().starts_with("json: unsupported value: timestamp year")) << err->Error();
  }
}

// A value with every kind of piece the writer emits: nested containers,
// empty ones, escapes, invalid UTF-8, floats in both forms, integers, a
// timestamp and a record.
struct Mixed {
  std::map<std::string, Value> generic;
  std::vector<double> floats;
  std::int64_t whole = 0;
  Time at;
  std::string text;
  static constexpr auto Fields() {
    return std::make_tuple(Field("generic", &Mixed::generic), Field("floats", &Mixed::floats),
                           Field("whole", &Mixed::whole), Field("at", &Mixed::at),
                           Field("text", &Mixed::text));
  }
};

// Bounded: below the text's own length every limit fails, named in the
// error, and the partial text stays within a float's or timestamp's width of
// it; at or above the length the text is the unbounded one.
TEST(WriteTest, ALengthLimitStopsTheTextAtEveryByte) {
  Mixed m;
  // The key "a<b" forces an escape, the text with an invalid byte and a line feed adds replacement
  // and control escapes, and 1.5e300 adds a float in exponent form.
  m.generic = {{"a<b", Array{Object{}, Array{}, nullptr, true, "\xff\n"}}, {"n", Object{{"x", 1.5e300}}}};
  m.floats = {1e-7, 0.25, -0.0};
  m.whole = -42;
  m.at = Time::Date(2017, 6, 1, 12, 0, 0, 250000000);
  m.text = "tab\t\"quote\" & \u2028 end";
  // full is the unbounded text; every limit below its length must fail.
  const std::string full = Write(m);
  for (std::size_t limit = 0; limit < full.size(); ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::string out;
    Error err = EncodeText(m, &out, limit);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->Error().ends_with(" bytes is longer than the limit of " +
                                       std::to_string(limit) + " bytes"))
        << err->Error();
    // The partial text may run past the limit by at most the width of one float or timestamp
    // piece, and it must be a prefix of the full text.
    EXPECT_LE(out.size(), limit + 32);
    EXPECT_EQ(out, full.substr(0, out.size()));
  }
  // The final line feed counts: one byte short fails on it alone.
  std::string out;
  // At one byte short, only the final line feed passes the limit, so N is exactly full.size().
  EXPECT_EQ(EncodeText(m, &out, full.size() - 1)->Error(),
            "json: text of at least " + std::to_string(full.size()) +
                " bytes is longer than the limit of " + std::to_string(full.size() - 1) + " bytes");
  out.clear();
  ASSERT_EQ(EncodeText(m, &out, full.size()), nullptr);
  EXPECT_EQ(out, full);
  // Text already in the output is not counted.
  out = "prefix";
  ASSERT_EQ(EncodeText(m, &out, full.size()), nullptr);
  EXPECT_EQ(out, "prefix" + full);
}

// A long text or a deep value stops near the limit: the oversized text is
// never built.
TEST(WriteTest, ALengthLimitNeverBuildsTheOversizedText) {
  constexpr std::size_t kLimit = 1 << 20;
  // The value is built from the inside out, each pass wrapping the previous value under the key
  // "a", which gives kMaxNestingDepth levels around the number 1.
  Value deep = 1;
  for (int i = 0; i < kMaxNestingDepth; ++i) {
    Object o;
    o.emplace("a", std::move(deep));
    deep = std::move(o);
  }
  // The run of 2097152 plain bytes is measured as one piece: the opening quote plus the run gives
  // 2097153. Each '<' is written as a six-byte escape, so the text first passes 1048576 at the
  // 174763rd escape: 1 + 6 × 174763 = 1048579.
  const struct {
    const char* name;
    Value value;
    std::string error;
  } cases[] = {
      {"a long text, measured by its run of plain bytes", Value(std::string(2 << 20, 'x')),
       "json: text of at least 2097153 bytes is longer than the limit of 1048576 bytes"},
      {"a long text of escapes", Value(std::string(1 << 20, '<')),
       "json: text of at least 1048579 bytes is longer than the limit of 1048576 bytes"},
      {"ten thousand levels (300 MB in full)", std::move(deep), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Error err = EncodeText(c.value, &out, kLimit);
    ASSERT_NE(err, nullptr);
    // The deep value has no exact message to compare, so for it only the common ending and the
    // size bound are checked.
    if (!c.error.empty()) {
      EXPECT_EQ(err->Error(), c.error);
    }
    EXPECT_TRUE(err->Error().ends_with(" bytes is longer than the limit of 1048576 bytes"));
    // In all three cases the partial text stays within the 1048576-byte limit itself.
    EXPECT_LE(out.size(), kLimit);
  }
}

// ---- Reading

struct Paths {
  std::string Memory;
  std::string Processor;
  static constexpr auto Fields() {
    return std::make_tuple(Field("memory", &Paths::Memory), Field("processor", &Paths::Processor));
  }
};

// The field keys mix casings, so the reading tests can match keys exactly or by folding against
// both lower-case and capitalised keys.
struct Config {
  Paths PluginPath;
  std::int32_t MaxProcess = 0;
  std::optional<std::map<std::string, std::string>> URLSuffix;
  std::string LogLevel;
  std::int64_t MaxLogFileSizeInMB = 0;
  std::int32_t OldLogFileToKeep = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("pluginPath", &Config::PluginPath),
                           Field("maxProcess", &Config::MaxProcess),
                           Field("urlSuffix", &Config::URLSuffix), Field("logLevel", &Config::LogLevel),
                           Field("MaxLogFileSizeInMB", &Config::MaxLogFileSizeInMB),
                           Field("OldLogFileToKeep", &Config::OldLogFileToKeep));
  }
};

TEST(ReadTest, FillsARecordMatchingKeysExactlyThenWithoutCase) {
  Config c;
  c.OldLogFileToKeep = 9;  // absent below: keeps its value
  // "PLUGINPATH" and "maxprocess" have no exact field and are matched by case folding, as "Memory"
  // is inside the nested record. "unknown" matches no field, so it is skipped whole, nested array
  // included.
  ASSERT_EQ(DeserializeBytes(&c, R"({
      "PLUGINPATH": {"Memory": "/m", "processor": "/p"},
      "maxprocess": 5,
      "urlSuffix": {"memory": "/sm", "Memory": "/sM"},
      "LOGLEVEL": "DEBUG",
      "maxlogfilesizeinmb": 20,
      "unknown": {"deep": [1, {"x": null}]}
    })"),
            nullptr);
  EXPECT_EQ(c.PluginPath.Memory, "/m");
  EXPECT_EQ(c.PluginPath.Processor, "/p");
  EXPECT_EQ(c.MaxProcess, 5);
  // urlSuffix is a table, so its keys are kept exactly as given and the two casings become
  // separate entries.
  EXPECT_EQ(c.URLSuffix, (std::map<std::string, std::string>{{"Memory", "/sM"}, {"memory", "/sm"}}));
  EXPECT_EQ(c.LogLevel, "DEBUG");
  EXPECT_EQ(c.MaxLogFileSizeInMB, 20);
  EXPECT_EQ(c.OldLogFileToKeep, 9);
}

// Each member is read as it arrives, so the later of two keys selecting the same field wins,
// whether it matched exactly or only by folding.
TEST(ReadTest, AKeyGivenTwiceIsReadTwice) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"logLevel": "INFO", "LOGLEVEL": "DEBUG"})", "DEBUG"},
      {R"({"LOGLEVEL": "DEBUG", "logLevel": "INFO"})", "INFO"},
      {R"({"logLevel": "INFO", "logLevel": "WARN"})", "WARN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Config cfg;
    ASSERT_EQ(DeserializeBytes(&cfg, c.in), nullptr);
    EXPECT_EQ(cfg.LogLevel, c.want);
  }
}

struct TwoNames {
  std::string Lower;
  std::string Upper;
  std::string K;
  static constexpr auto Fields() {
    return std::make_tuple(Field("name", &TwoNames::Lower), Field("Name", &TwoNames::Upper),
                           Field("kind", &TwoNames::K));
  }
};

TEST(ReadTest, ExactKeyWinsOverFoldedOneAndFoldingIsUnicodeAware) {
  TwoNames t;
  // "Name" has an exact field and fills Upper. "NAME" has none, so the first field in Fields()
  // whose key folds equal, "name", takes it. The escaped first letter of the third key folds to k
  // under simple case folding, so that key selects "kind".
  ASSERT_EQ(DeserializeBytes(&t, R"({"Name": "exact", "NAME": "first folded", "\u212Aind": "kelvin"})"),
            nullptr);
  EXPECT_EQ(t.Upper, "exact");
  EXPECT_EQ(t.Lower, "first folded");
  EXPECT_EQ(t.K, "kelvin");
  EXPECT_TRUE(KeyEqualFold("\xC5\xBFtorage", "storage"));  // long s
  EXPECT_FALSE(KeyEqualFold("\xC4\xB0tem", "item"));       // dotted capital I folds to nothing
  EXPECT_FALSE(KeyEqualFold("names", "name"));
  EXPECT_FALSE(KeyEqualFold("nam", "name"));
  // '_' (0x5F) and DEL (0x7F) differ only by 0x20, the bit that separates ASCII letter cases, yet
  // they are not letters and must not match.
  EXPECT_FALSE(KeyEqualFold("na_e", "na\x7f" "e"));
}

// Each message names the JSON kind, plus the literal when a number was already consumed. It also
// gives the dotted key path built by PushKey, or "the value" at top level, and the target type
// from TypeName.
TEST(ReadTest, WrongKindIsSkippedAndTheReadFailsAtTheEnd) {
  struct Case {
    const char* name;
    const char* in;
    const char* mismatch;
  } cases[] = {
      {"fraction for integer", R"({"maxProcess": 1.5})", "json: cannot read number 1.5 into maxProcess of type int32"},
      {"text for integer", R"({"maxProcess": "7"})", "json: cannot read string into maxProcess of type int32"},
      {"exponent for integer", R"({"maxProcess": 1e2})", "json: cannot read number 1e2 into maxProcess of type int32"},
      {"whole with point", R"({"maxProcess": 1.0})", "json: cannot read number 1.0 into maxProcess of type int32"},
      {"beyond int32", R"({"maxProcess": 2147483648})", "json: cannot read number 2147483648 into maxProcess of type int32"},
      {"beyond int64", R"({"MaxLogFileSizeInMB": 9223372036854775808})", "json: cannot read number 9223372036854775808 into MaxLogFileSizeInMB of type int64"},
      {"number for text", R"({"logLevel": 5})", "json: cannot read number 5 into logLevel of type string"},
      {"bool for text", R"({"logLevel": true})", "json: cannot read bool into logLevel of type string"},
      {"array for record", R"({"pluginPath": []})", "json: cannot read array into pluginPath of type object"},
      {"number in nested record", R"({"pluginPath": {"memory": 1}})", "json: cannot read number 1 into pluginPath.memory of type string"},
      {"array for table", R"({"urlSuffix": [1]})", "json: cannot read array into urlSuffix of type table"},
      {"object in table", R"({"urlSuffix": {"memory": {}}})", "json: cannot read object into urlSuffix.memory of type string"},
      {"top level array", R"([1])", "json: cannot read array into the value of type object"},
      {"top level number", R"(10)", "json: cannot read number 10 into the value of type object"},
      {"first of two kept", R"({"maxProcess": "x", "logLevel": 1})", "json: cannot read string into maxProcess of type int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    EXPECT_EQ(ReadMismatch(DeserializeBytes(&cfg, c.in)), c.mismatch);
  }
}

// A mismatch skips only its own value: the members before and after it are still read, and
// MaxProcess keeps its 0.
TEST(ReadTest, MembersAroundAMismatchAreStillFilled) {
  for (const char* bad : {"1.5", "\"10\""}) {
    SCOPED_TRACE(bad);
    Config cfg;
    std::string in = std::string(R"({"logLevel": "WARN", "maxProcess": )") + bad +
                     R"(, "OldLogFileToKeep": 3, "pluginPath": {"memory": "/m"}})";
    EXPECT_NE(DeserializeBytes(&cfg, in), nullptr);
    EXPECT_EQ(cfg.LogLevel, "WARN");
    EXPECT_EQ(cfg.MaxProcess, 0);
    EXPECT_EQ(cfg.OldLogFileToKeep, 3);
    EXPECT_EQ(cfg.PluginPath.Memory, "/m");
  }
}

struct Numbers {
  std::int8_t I8 = 0;
  std::uint8_t U8 = 0;
  std::uint32_t U32 = 0;
  std::int64_t I64 = 0;
  std::uint64_t U64 = 0;
  double F = 0;
  bool B = false;
  static constexpr auto Fields() {
    return std::make_tuple(Field("i8", &Numbers::I8), Field("u8", &Numbers::U8),
                           Field("u32", &Numbers::U32), Field("i64", &Numbers::I64),
                           Field("u64", &Numbers::U64), Field("f", &Numbers::F), Field("b", &Numbers::B));
  }
};

TEST(ReadTest, NumbersAreReadFromTheirLiteralText) {
  Numbers n;
  // Each literal is the extreme of its type and is read exactly by from_chars; 5e-324 is the
  // smallest positive subnormal double.
  ASSERT_EQ(DeserializeBytes(&n, R"({"i8": -128, "u8": 255, "u32": 4294967295,
      "i64": -9223372036854775808, "u64": 18446744073709551615, "f": 5e-324, "b": true})"),
            nullptr);
  EXPECT_EQ(n.I8, -128);
  EXPECT_EQ(n.U8, 255);
  EXPECT_EQ(n.U32, 4294967295u);
  EXPECT_EQ(n.I64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.U64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n.F, 5e-324);
  EXPECT_TRUE(n.B);

  struct Case {
    const char* in;
    const char* type;
  } refused[] = {
      {R"({"i8": 128})", "int8"},     {R"({"u8": -1})", "uint8"},   {R"({"u32": -0})", "uint32"},
      {R"({"u64": 18446744073709551616})", "uint64"}, {R"({"f": 1e400})", "float64"},
      {R"({"f": -1e309})", "float64"}, {R"({"b": 1})", "bool"},    {R"({"b": "true"})", "bool"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.in);
    Numbers m;
    EXPECT_TRUE(ReadMismatch(DeserializeBytes(&m, c.in)).ends_with(std::string(" of type ") + c.type));
  }
  Numbers tiny;
  tiny.F = 1;
  // 1e-400 underflows to zero and is accepted, replacing the 1 set above.
  ASSERT_EQ(DeserializeBytes(&tiny, R"({"f": 1e-400, "i64": -0})"), nullptr);
  EXPECT_EQ(tiny.F, 0);
}

// Every field starts away from its default, so the test can see which fields a null changes.
struct Nullable {
  std::string Text = "t";
  std::int32_t Number = 7;
  bool Flag = true;
  Time When = Time::FromUnix(5, 0);
  Paths Nested{"/m", "/p"};
  std::optional<std::vector<std::int32_t>> List = std::vector<std::int32_t>{1};
  std::vector<std::int32_t> PlainList = {1};
  std::optional<std::map<std::string, std::string>> Table = std::map<std::string, std::string>{{"a", "b"}};
  std::shared_ptr<Paths> Ref = std::make_shared<Paths>();
  Value Any = 1.0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("text", &Nullable::Text), Field("number", &Nullable::Number),
                           Field("flag", &Nullable::Flag), Field("when", &Nullable::When),
                           Field("nested", &Nullable::Nested), Field("list", &Nullable::List),
                           Field("plainList", &Nullable::PlainList), Field("table", &Nullable::Table),
                           Field("ref", &Nullable::Ref), Field("any", &Nullable::Any));
  }
};

TEST(ReadTest, NullKeepsScalarsAndMakesContainersAbsent) {
  Nullable n;
  // A null is skipped and leaves text, number, flag, when and the nested record as they were. It
  // clears the plain vector, resets the optionals and the shared_ptr, and replaces the generic
  // Value with null.
  ASSERT_EQ(DeserializeBytes(&n, R"({"text": null, "number": null, "flag": null, "when": null,
      "nested": null, "list": null, "plainList": null, "table": null, "ref": null, "any": null})"),
            nullptr);
  EXPECT_EQ(n.Text, "t");
  EXPECT_EQ(n.Number, 7);
  EXPECT_TRUE(n.Flag);
  EXPECT_EQ(n.When, Time::FromUnix(5, 0));
  EXPECT_EQ(n.Nested.Memory, "/m");
  EXPECT_FALSE(n.List.has_value());
  EXPECT_TRUE(n.PlainList.empty());
  EXPECT_FALSE(n.Table.has_value());
  EXPECT_EQ(n.Ref, nullptr);
  EXPECT_TRUE(n.Any.is_null());
}

// DecodeText returns before reading when the whole text is null, so even an optional, which a null
// member would reset, keeps its value.
TEST(ReadTest, TopLevelNullLeavesTheTargetAlone) {
  Object table = {{"keep", Value("me")}};
  ASSERT_EQ(DeserializeBytes(&table, " null "), nullptr);
  EXPECT_EQ(table, (Object{{"keep", Value("me")}}));
  Object empty;
  ASSERT_EQ(DeserializeBytes(&empty, "null"), nullptr);
  EXPECT_TRUE(empty.empty());
  std::optional<std::vector<int>> list = std::vector<int>{1};
  ASSERT_EQ(DeserializeBytes(&list, "null"), nullptr);
  EXPECT_TRUE(list.has_value());
}

TEST(ReadTest, ListsBecomeExactlyTheArrayAndTablesKeepOtherEntries) {
  Nullable n;
  n.PlainList = {9, 9, 9};
  n.Table = std::map<std::string, std::string>{{"a", "old"}, {"keep", "k"}};
  n.Ref->Memory = "kept";
  // A vector is cleared before its elements are read, while a table only has entries inserted or
  // replaced. "n": null is read into a fresh string that null leaves empty, giving "". Ref already
  // points to a record, which is reused, so its Memory survives.
  ASSERT_EQ(DeserializeBytes(&n, R"({"plainList": [1, 2], "list": [], "table": {"a": "new", "n": null},
      "ref": {"processor": "/p"}, "when": "2017-06-01T12:00:00.25Z"})"),
            nullptr);
  EXPECT_EQ(n.PlainList, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(n.List, std::vector<std::int32_t>{});
  EXPECT_EQ(n.Table, (std::map<std::string, std::string>{{"a", "new"}, {"keep", "k"}, {"n", ""}}));
  EXPECT_EQ(n.Ref->Memory, "kept");
  EXPECT_EQ(n.Ref->Processor, "/p");
  EXPECT_EQ(n.When, Time::Date(2017, 6, 1, 12, 0, 0, 250000000));

  std::vector<Paths> records = {{"old", "old"}};
  // Each element is read into a fresh x{} and pushed, so the old element's Processor does not
  // carry over.
  ASSERT_EQ(DeserializeBytes(&records, R"([{"memory": "/m"}])"), nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Processor, "");  // a fresh element, not the old one

  Nullable bad_time;
  // A string that ParseRFC3339 refuses is reported with its text quoted, since that text was
  // already consumed.
  EXPECT_EQ(ReadMismatch(DeserializeBytes(&bad_time, R"({"when": "yesterday"})")),
            "json: cannot read string \"yesterday\" into when of type time");
}

TEST(ReadTest, GenericValuesHoldDoublesAndExactKeys) {
  Object table;
  // Generic numbers are doubles, so 9007199254740993 rounds to 9007199254740992. The duplicate "a"
  // keeps its last value, and "Key" and "key" stay distinct because generic objects keep keys
  // exactly.
  ASSERT_EQ(DeserializeBytes(&table, R"({"maxProcess": 10, "big": 9007199254740993, "Key": [1.5, "s", false, null, {}],
      "key": {"a": 1, "a": 2}})"),
            nullptr);
  EXPECT_EQ(table, (Object{{"maxProcess", 10.0},
                           {"big", 9007199254740992.0},
                           {"Key", Array{1.5, "s", false, nullptr, Object{}}},
                           {"key", Object{{"a", 2.0}}}}));
  // A whole double is written without a fraction, so 10.0 is written as "10".
  EXPECT_EQ(Write(Object{{"maxProcess", table["maxProcess"]}}), "{\n   \"maxProcess\": 10\n}\n");

  // A generic value is replaced whole; a number beyond the double range
  // becomes null and fails the read.
  Value v = Object{{"old", 1}};
  EXPECT_EQ(ReadMismatch(DeserializeBytes(&v, R"({"new": 1e400, "ok": 1})")),
            "json: cannot read number 1e400 into new of type float64");
  // "new" stays in the object as null while "ok" is still read, and "old" is gone because the
  // generic value was replaced whole.
  EXPECT_EQ(v, (Object{{"new", nullptr}, {"ok", 1.0}}));
  // The first mismatch, at x.y, is kept even though z fails too.
  EXPECT_EQ(ReadMismatch(DeserializeBytes(&v, R"({"a": 1, "x": [{"y": -1e999}], "z": 1e999})")),
            "json: cannot read number -1e999 into x.y of type float64");
}

// A lone or misordered surrogate escape becomes one replacement character. Invalid raw bytes
// inside the text are replaced one sequence piece at a time, as on writing, so the stray byte and
// the cut-short pair give three.
TEST(ReadTest, TextEscapesAndInvalidUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escapes", R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xC3\xA9\xE2\x82\xAC\0", 7)},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\ud800x")", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"("\udc00")", "\xEF\xBF\xBD"},
      {"high then not low", R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {"high high low", R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"invalid bytes", "\"a\xFF\xE2\x82z\"", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"valid multibyte", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "old" shows that the string is replaced, not appended to.
    std::string got = "old";
    ASSERT_EQ(DeserializeBytes(&got, c.in), nullptr);
    EXPECT_EQ(got, c.want);
  }
}

// ScanValue stops after the first complete value and the rest is never looked at, so "01" reads as
// 0 and "1-2" as 1.
TEST(ReadTest, OnlyTheFirstValueIsRead) {
  struct Case {
    const char* in;
    Value want;
  } cases[] = {
      {"{} junk", Object{}},
      {"{\"a\":1}{\"a\":2}", Object{{"a", 1.0}}},
      {"123abc", 123.0},
      {"01", 0.0},
      {"1-2", 1.0},
      {"truex", true},
      {"[1]]", Array{1.0}},
      {"\"s\"\"t\"", "s"},
      {"  \n 5", 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Value v;
    ASSERT_EQ(DeserializeBytes(&v, c.in), nullptr);
    EXPECT_EQ(v, c.want);
  }
}

// Each input fails ScanValue before any decoding, so the target stays untouched. The cases include
// a byte order mark, comments, trailing commas, single quotes, bare keys, a raw tab or line feed
// inside a string, and a leading form feed, which is not one of the four blanks.
TEST(ReadTest, MalformedInputFailsAndLeavesTheTargetAlone) {
  const char* cases[] = {
      "\xEF\xBB\xBF{}", ",", "{", "[1,]", "{\"a\":1,}", "{'a':1}", "{a:1}", "// c\n{}",
      "/* c */ {}", "nul", "-", "1.", ".5", "+1", "1e", "1e+", "\"abc", "[1 2]", "{\"a\" 1}",
      "{\"a\":}", "\"\\x\"", "\"\\u12g4\"", "\"a\tb\"", "\"a\nb\"", "[", "{\"a\":[}", "\xFF",
      "True", "\f{}",
  };
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    Config cfg;
    cfg.LogLevel = "untouched";
    Error err = DeserializeBytes(&cfg, in);
    auto ex = exception::AsException(err);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetErrorCode(), kJSONFailedToDeserialize);
    EXPECT_NE(ex->GetInnerError(), nullptr);
    EXPECT_EQ(cfg.LogLevel, "untouched");
  }
}

TEST(ReadTest, ScanMessagesNameTheProblem) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {",", "json: invalid character ',' at offset 0 looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "json: invalid character byte 0xef at offset 0 looking for beginning of value"},
      {"{\"a\":1,}", "json: invalid character '}' at offset 7 looking for beginning of object key string"},
      {"[1 2]", "json: invalid character '2' at offset 3 after array element"},
      {"{\"a\" 1}", "json: invalid character '1' at offset 5 after object key"},
      {"{\"a\":1 \"b\"}", "json: invalid character '\"' at offset 7 after object key:value pair"},
      {"\"\\x\"", "json: invalid character 'x' at offset 2 in string escape code"},
      {"nul", "json: unexpected end of JSON input"},
      {"[1,", "json: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::size_t> r = ScanValue(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->Error(), c.message);
  }
}

TEST(ReadTest, NestingIsLimitedToTenThousandLevels) {
  // nested(n) gives n opening brackets followed by n closing ones, that is, n levels.
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  Value v;
  ASSERT_EQ(DeserializeBytes(&v, nested(kMaxNestingDepth)), nullptr);
  int depth = 0;
  const Value* p = &v;
  // Follows the first element of each array down; the innermost array is empty and ends the walk
  // after counting 10000 arrays.
  while (const Array* a = p->get_if<Array>()) {
    ++depth;
    if (a->empty()) break;
    p = &a->front();
  }
  EXPECT_EQ(depth, kMaxNestingDepth);

  // Deep objects too, and copying, comparing and destroying them.
  std::string objects;
  for (int i = 0; i < kMaxNestingDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(static_cast<std::size_t>(kMaxNestingDepth), '}');
  auto deep = std::make_unique<Value>();
  ASSERT_EQ(DeserializeBytes(deep.get(), objects), nullptr);
  Value copy = *deep;
  EXPECT_TRUE(copy == *deep);
  deep.reset();

  // Writing walks without recursion as well (the text grows with the square
  // of the depth, so a shallower value shows it).
  constexpr int kDepth = 1500;
  Value shallower = 1;
  for (int i = 0; i < kDepth; ++i) {
    Object o;
    o.emplace("a", std::move(shallower));
    shallower = std::move(o);
  }
  std::string want;
  // Level k is indented by 3k blanks on both its opening and closing lines, so the blanks alone
  // come to 3 × 1499 × 1500 = 6745500 bytes, the square growth named above.
  for (int k = 0; k < kDepth; ++k) want += (k == 0 ? "" : std::string(3 * k, ' ') + "\"a\": ") + "{\n";
  want += std::string(3 * kDepth, ' ') + "\"a\": 1\n";
  for (int k = kDepth - 1; k >= 0; --k) want += std::string(3 * k, ' ') + "}\n";
  std::string text;
  ASSERT_EQ(EncodeText(shallower, &text), nullptr);
  EXPECT_EQ(text, want);

  Config cfg;  // skipped deep values need no recursion either
  // The object adds one level, so the skipped array of 9999 levels brings the total to exactly
  // 10000.
  ASSERT_EQ(DeserializeBytes(&cfg, "{\"x\":" + nested(kMaxNestingDepth - 1) + "}"), nullptr);

  // With 10001 levels, the bracket at offset 10000 is the first one beyond the limit.
  EXPECT_EQ(ReadMismatch(DeserializeBytes(&v, nested(kMaxNestingDepth + 1))),
            "json: nesting deeper than 10000 levels at offset 10000");
}

}  // namespace
}  // namespace perfplugin::json
