// The Windows backend behind the platform seam: WMI through COM automation
// and the Win32 calls of the system-information layer.
//
// Install() is called once by the executable at start-up; tests build their
// own Backend, with another programmatic identifier or a release observer.
//
// One query, as the seam's Execute and the result set make it (every call on
// the thread that called InitThread):
//   locator   CLSIDFromProgID(prog_id), else CLSIDFromString(prog_id);
//             CoCreateInstance(CLSCTX_SERVER, IID_IUnknown); QueryInterface
//             for IDispatch
//   services  "ConnectServer" (no arguments: the local machine, the default
//             namespace)
//   set       "ExecQuery" with the text; its "Count"; its "_NewEnum", asked
//             for IEnumVARIANT
//   rows      IEnumVARIANT::Next one item at a time; a property is read with
//             DISPATCH_PROPERTYGET, and where the row object refuses that
//             alone (E_NOTIMPL) again with DISPATCH_METHOD |
//             DISPATCH_PROPERTYGET, as scripting hosts call it
// The result set releases, in this order: the enumerator, the "_NewEnum"
// value, the object set, the services object, the locator's IDispatch, the
// locator. A failed step releases what it had made in the same order.
//
// Errors: the failed call's message text (com.h); the fixed texts
// "wmi: create object returned nil" and "can't get IEnumVARIANT, enum is
// nil"; a member that answers with something other than an object (no
// services object, no object set, an enumerated item that is not a row) is
// DISP_E_TYPEMISMATCH's text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sysinfo/common/seam.h"

namespace perfplugin::platform::windows {

// The WMI scripting locator.
inline constexpr std::string_view kLocatorProgId = "WbemScripting.SWbemLocator";

// ReleaseObserver
//
// Told of every COM reference a query gives back: which object ("locator",
// "locator IDispatch", "services", "object set", "_NewEnum", "enumerator",
// "item") and the reference count that Release returned.
using ReleaseObserver = std::function<void(std::string_view object, unsigned long remaining)>;

class Backend final : public sysinfo::common::WmiBackend {
 public:
  explicit Backend(std::string prog_id = std::string(kLocatorProgId),
                   ReleaseObserver on_release = nullptr);

  // CoInitializeEx(nullptr, COINIT_MULTITHREADED): S_OK is kOk, S_FALSE
  // kAlready, anything else (RPC_E_CHANGED_MODE on a thread of another
  // apartment) its error.
  Result<sysinfo::common::InitOutcome> InitThread() override;
  // CoUninitialize().
  void UninitThread() override;
  Result<std::unique_ptr<sysinfo::common::WmiResultSet>> Execute(std::string_view wql) override;

 private:
  std::string prog_id_;
  ReleaseObserver on_release_;
};

// Install()
//
// Installs process-wide Windows backends (Backend and Calls) as the platform
// of every later query and call.
void Install();

}  // namespace perfplugin::platform::windows
