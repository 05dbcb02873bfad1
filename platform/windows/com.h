// COM and Win32 helpers of the Windows backend (internal to platform/windows).
//
// Failures become errors here and nowhere else: every HRESULT and every
// Win32 error code takes its text from the system message table by the rule
// of sysinfo/common/com_error.h.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::platform::windows {

// SystemMessage()
//
// The system message table's text for `code` (inserts ignored, as found:
// the caller cuts and trims), or the error of the failed lookup, whose text
// is in turn the table's text for the lookup's own error code.
Result<std::string> SystemMessage(std::int32_t code);

// HresultError()
//
// The error of a failed COM call: the message text of `hr`, followed by
// " (" + description + ")" when the call raised an exception that has one.
[[nodiscard]] Error HresultError(HRESULT hr, std::string_view description = {});

// Win32Error()
//
// The error of a failed Win32 call with the error code `code` (as
// GetLastError gives it).
[[nodiscard]] Error Win32Error(DWORD code);

// FromVariant()
//
// `v` as the seam's Variant, without loss: every integer type keeps its
// width and signedness, VT_BSTR becomes UTF-8, and any other type (VT_NULL,
// VT_EMPTY, arrays, references, interfaces) keeps its type number with no
// value.
sysinfo::common::Variant FromVariant(const VARIANT& v);

// DispatchCall
//
// The result of one IDispatch member call: `hr`, and the description of the
// exception the member raised (empty when it raised none or gave none).
struct DispatchCall {
  HRESULT hr = S_OK;
  std::string description;

  [[nodiscard]] bool ok() const { return SUCCEEDED(hr); }
  [[nodiscard]] Error error() const { return HresultError(hr, description); }
};

// ResolveMember()
//
// The dispatch id of member `name` of `object` (GetIDsOfNames in the user's
// default locale); on failure the HRESULT (DISP_E_UNKNOWNNAME for a name the
// object lacks).
HRESULT ResolveMember(IDispatch* object, std::string_view name, DISPID* id);

// InvokeMember()
//
// Invokes member `id` of `object` with `flags` and the `count` arguments
// `args` (in reverse order, as DISPPARAMS wants them), in the user's default
// locale. On success *result holds the member's value, which the caller
// clears.
DispatchCall InvokeMember(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count,
                          VARIANT* result);

// CallMember()
//
// ResolveMember, then InvokeMember.
DispatchCall CallMember(IDispatch* object, std::string_view name, WORD flags, VARIANT* args,
                        UINT count, VARIANT* result);

}  // namespace perfplugin::platform::windows
