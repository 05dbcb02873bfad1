/*
 * Tests FromVariant and the error constructors of com.h against hand-built VARIANTs and the system
 * message table. Integer cases check that the type tag survives and that the value lands in the
 * signed field `i` or the unsigned field `u` with the other left zero. Booleans and reals are
 * checked in `b` and `r`, BSTRs as UTF-8 text, and errors by their full text. Each table loop
 * wraps its case in SCOPED_TRACE so that a failure names the case.
 */
#include "platform/windows/com.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "pluginlib/textutil/utf16.h"

namespace perfplugin::platform::windows {
namespace {

using sysinfo::common::Variant;
using sysinfo::common::VarType;

// A VARIANT of type `vt`, filled by `fill`.
template <typename F>
VARIANT Make(VARTYPE vt, F fill) {
  VARIANT v;
  // VariantInit comes before vt is set, so a case whose fill writes nothing, such as VT_EMPTY or
  // VT_NULL, still hands FromVariant an initialised VARIANT.
  VariantInit(&v);
  v.vt = vt;
  // The fill writes only the union member matching vt. The pointer cases store nullptr, so no case
  // built here owns anything and none needs VariantClear.
  fill(v);
  return v;
}

TEST(FromVariantTest, KeepsTypeWidthAndValue) {
  struct Case {
    const char* name;
    VARIANT in;
    VarType type;
    // `i` and `u` default to zero, so unsigned cases give only `u` and the valueless cases give
    // neither; both fields are checked every time, so a value put in the wrong field fails.
    std::int64_t i = 0;
    std::uint64_t u = 0;
  } cases[] = {
      {"VT_I1 -1", Make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-1); }), VarType::kI1,
       -1},
      {"VT_I1 -128", Make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-128); }),
       VarType::kI1, -128},
      {"VT_I2 -32768", Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), VarType::kI2, -32768},
      {"VT_I4 -1", Make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), VarType::kI4, -1},
      {"VT_I4 max", Make(VT_I4, [](VARIANT& v) { v.lVal = 2147483647; }), VarType::kI4, 2147483647},
      {"VT_I8 min", Make(VT_I8, [](VARIANT& v) { v.llVal = std::numeric_limits<LONGLONG>::min(); }),
       VarType::kI8, std::numeric_limits<std::int64_t>::min()},
      {"VT_INT -5", Make(VT_INT, [](VARIANT& v) { v.intVal = -5; }), VarType::kInt, -5},
      {"VT_UI1 255", Make(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), VarType::kUI1, 0, 255},
      {"VT_UI2 65535", Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), VarType::kUI2, 0, 65535},
      {"VT_UI4 max", Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), VarType::kUI4, 0,
       4294967295u},
      {"VT_UI8 max",
       Make(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<ULONGLONG>::max(); }),
       VarType::kUI8, 0, std::numeric_limits<std::uint64_t>::max()},
      {"VT_UINT max", Make(VT_UINT, [](VARIANT& v) { v.uintVal = 4294967295u; }), VarType::kUint, 0,
       4294967295u},
      {"VT_EMPTY", Make(VT_EMPTY, [](VARIANT&) {}), VarType::kEmpty},
      {"VT_NULL", Make(VT_NULL, [](VARIANT&) {}), VarType::kNull},
      {"VT_DISPATCH", Make(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }),
       VarType::kDispatch},
      {"array of texts", Make(VT_ARRAY | VT_BSTR, [](VARIANT& v) { v.parray = nullptr; }),
       static_cast<VarType>(VT_ARRAY | VT_BSTR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant got = FromVariant(c.in);
    // The array case expects the raw type number VT_ARRAY | VT_BSTR cast to VarType, since such a
    // type keeps its number with no value.
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.i, c.i);
    EXPECT_EQ(got.u, c.u);
    EXPECT_TRUE(got.s.empty());
  }
}

TEST(FromVariantTest, OtherValueKinds) {
  Variant yes = FromVariant(Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }));
  EXPECT_EQ(yes.type, VarType::kBool);
  EXPECT_TRUE(yes.b);
  EXPECT_FALSE(FromVariant(Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; })).b);
  Variant r4 = FromVariant(Make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }));
  EXPECT_EQ(r4.type, VarType::kR4);
  // The float 1.5f and the double -2.25 are exact in binary, so comparing the widened result with
  // == is exact.
  EXPECT_EQ(r4.r, 1.5);
  Variant r8 = FromVariant(Make(VT_R8, [](VARIANT& v) { v.dblVal = -2.25; }));
  EXPECT_EQ(r8.type, VarType::kR8);
  EXPECT_EQ(r8.r, -2.25);
}

TEST(FromVariantTest, TextsBecomeUtf8) {
  struct Case {
    const char* name;
    std::wstring in;
    std::string want;
  } cases[] = {
      {"digits", L"137438922800", "137438922800"},
      {"empty", L"", ""},
      {"accents and euro", L"Gr\u00FC\u00DFe \u20AC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
      {"pair of surrogates", std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone surrogate", std::wstring{L'a', 0xD800, L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"zero inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // SysAllocStringLen takes the length, so the "zero inside" case keeps its embedded zero. That
    // case passes only if the conversion does not stop at the first zero.
    v.bstrVal = SysAllocStringLen(c.in.data(), static_cast<UINT>(c.in.size()));
    Variant got = FromVariant(v);
    // The BSTR is freed before got.s is read, so the result must hold its own copy of the text.
    VariantClear(&v);
    EXPECT_EQ(got.type, VarType::kBstr);
    EXPECT_EQ(got.s, c.want);
  }
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_BSTR;
  // A VT_BSTR whose pointer is null must give empty text rather than fail.
  none.bstrVal = nullptr;
  EXPECT_EQ(FromVariant(none).s, "");
}

// When the table has no text for a code, the error shows the code as a signed decimal plus the
// lookup's own failure text, and any description is dropped.
TEST(ErrorTextTest, MessageTableOrItsFailure) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"Win32 code with a text", Win32Error(ERROR_ACCESS_DENIED), "Access denied."},
      {"HRESULT with a text", HresultError(E_NOTIMPL), "Not implemented."},
      {"HRESULT with a text and a description", HresultError(E_NOTIMPL, "Invalid query"),
       "Not implemented. (Invalid query)"},
      {"COM code without a text", HresultError(CO_E_CLASSSTRING),
       "error -2147221005 (FormatMessage failed with: Message 0x%1 not found in file %2.)"},
      {"without a text the description is not shown", HresultError(DISP_E_EXCEPTION, "Bad"),
       "error -2147352567 (FormatMessage failed with: Message 0x%1 not found in file %2.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops the case before a null error would be dereferenced.
    ASSERT_NE(c.err, nullptr);
    EXPECT_EQ(c.err->Error(), c.want);
  }
}

}  // namespace
}  // namespace perfplugin::platform::windows
