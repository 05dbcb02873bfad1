/*
 * Turns COM and Win32 result codes into this program's errors, copies VARIANTs into Variants, and
 * wraps IDispatch name look-up and calls. SystemMessage looks a code up in the system message
 * table and, when that fails, builds its text from the look-up's own failure; HresultError and
 * Win32Error both hand it to ComError. FromVariant copies a scalar or string into a Variant that
 * owns no COM memory. CallMember resolves a name, then calls InvokeMember, which also collects an
 * exception's description.
 */
#include "platform/windows/com.h"

#include <optional>

#include "pluginlib/textutil/utf16.h"
#include "sysinfo/common/com_error.h"

namespace perfplugin::platform::windows {
namespace {

using sysinfo::common::Variant;
using sysinfo::common::VarType;

// One look-up in the system message table; on failure GetLastError tells why.
std::optional<std::string> LookUp(DWORD code) {
  wchar_t* buffer = nullptr;
  // FormatMessageW allocates the buffer itself and returns its length in UTF-16 units, without the
  // terminator.
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // On failure no buffer was allocated, and GetLastError still holds the reason for the caller.
  if (units == 0) return std::nullopt;
  std::string text = textutil::Narrow({buffer, units});
  LocalFree(buffer);
  return text;
}

}  // namespace

Result<std::string> SystemMessage(std::int32_t code) {
  if (std::optional<std::string> text = LookUp(static_cast<DWORD>(code))) return *text;
  // Read at once, before any other call can overwrite it.
  const DWORD failure = GetLastError();
  // The look-up's own failure reads like any Win32 error, but is looked up
  // only once more.
  return sysinfo::common::ComError(static_cast<std::int32_t>(failure), "",
                                   [](std::int32_t c) -> Result<std::string> {
                                     if (std::optional<std::string> t = LookUp(c)) return *t;
                                     return NewError("no message text either");
                                   });
}

Error HresultError(HRESULT hr, std::string_view description) {
  return sysinfo::common::ComError(static_cast<std::int32_t>(hr), description, SystemMessage);
}

Error Win32Error(DWORD code) {
  return sysinfo::common::ComError(static_cast<std::int32_t>(code), "", SystemMessage);
}

Variant FromVariant(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      // cVal is a plain char, whose signedness varies between compilers, so the cast keeps
      // negative values negative.
      return Variant::Signed(VarType::kI1, static_cast<signed char>(v.cVal));
    case VT_I2:
      return Variant::Signed(VarType::kI2, v.iVal);
    case VT_I4:
      return Variant::Signed(VarType::kI4, v.lVal);
    case VT_I8:
      return Variant::Signed(VarType::kI8, v.llVal);
    case VT_INT:
      return Variant::Signed(VarType::kInt, v.intVal);
    case VT_UI1:
      return Variant::Unsigned(VarType::kUI1, v.bVal);
    case VT_UI2:
      return Variant::Unsigned(VarType::kUI2, v.uiVal);
    case VT_UI4:
      return Variant::Unsigned(VarType::kUI4, v.ulVal);
    case VT_UI8:
      return Variant::Unsigned(VarType::kUI8, v.ullVal);
    case VT_UINT:
      return Variant::Unsigned(VarType::kUint, v.uintVal);
    case VT_BSTR: {
      const BSTR s = v.bstrVal;
      // A null BSTR becomes the empty string; the length comes from SysStringLen, so embedded
      // nulls are kept.
      return Variant::Bstr(s == nullptr ? std::string() : textutil::Narrow({s, SysStringLen(s)}));
    }
    case VT_BOOL: {
      Variant x = Variant::Of(VarType::kBool);
      // Any non-zero value counts as true, not only VARIANT_TRUE.
      x.b = v.boolVal != VARIANT_FALSE;
      return x;
    }
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      // The VT_ code is cast straight into VarType, and a date is kept as its raw double.
      Variant x = Variant::Of(static_cast<VarType>(v.vt));
      x.r = v.vt == VT_R4 ? v.fltVal : v.vt == VT_R8 ? v.dblVal : v.date;
      return x;
    }
    default:
      // The type alone: VT_EMPTY, VT_NULL, interfaces, arrays and references
      // fill no field.
      return Variant::Of(static_cast<VarType>(v.vt));
  }
}

HRESULT ResolveMember(IDispatch* object, std::string_view name, DISPID* id) {
  std::wstring wide = textutil::Widen(name);
  LPOLESTR names[] = {wide.data()};
  // One name with no argument names, resolved in the user's default locale.
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

DispatchCall InvokeMember(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count,
                          VARIANT* result) {
  DispatchCall call;
  // Arguments are passed in the order given; Invoke expects them last to first, which matters only
  // when there is more than one.
  DISPPARAMS params{args, nullptr, count, 0};
  EXCEPINFO exception{};
  UINT bad_argument = 0;
  call.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception,
                           &bad_argument);
  if (call.hr == DISP_E_EXCEPTION) {
    // A deferred fill-in must run before the description is read, or the description may still be
    // null.
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    const BSTR d = exception.bstrDescription;
    if (d != nullptr) call.description = textutil::Narrow({d, SysStringLen(d)});
  }
  // Freed on every path; SysFreeString ignores null, so an EXCEPINFO that Invoke left untouched
  // costs nothing.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return call;
}

DispatchCall CallMember(IDispatch* object, std::string_view name, WORD flags, VARIANT* args,
                        UINT count, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = ResolveMember(object, name, &id);
  // A failed look-up returns its HRESULT with no description, and Invoke is never called.
  if (FAILED(hr)) return DispatchCall{hr, {}};
  return InvokeMember(object, id, flags, args, count, result);
}

}  // namespace perfplugin::platform::windows
