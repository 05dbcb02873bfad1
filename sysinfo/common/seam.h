// The platform seam of the system-information layer.
//
// Everything above these interfaces (the WMI query operation, its lock, the
// COM init/uninit pairing, the filling rules, every error text, the
// collectors) is the plugin's own code and runs unchanged on every platform.
// Below them sits one backend per platform, each in its own directory under
// platform/ (never included from here):
//   - procfs    Linux: answers the WMI classes from the kernel's files;
//   - fixture   test builds of the executable: answers from a JSON file;
//   - scripted backends in unit tests (sysinfo/common/scripted_backend.h);
//   - later, windows: the real COM/WMI and Win32 calls.
//
// Threads: a backend is called by one query at a time (the query lock of
// wmi.h serialises them), always on the thread that called InitThread. The
// installed backend pointers may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::sysinfo::common {

// VarType
//
// COM value types (VARTYPE), numbered as COM numbers them.
enum class VarType : std::uint16_t {
  kEmpty = 0,
  kNull = 1,
  kI2 = 2,
  kI4 = 3,
  kR4 = 4,
  kR8 = 5,
  kCy = 6,
  kDate = 7,
  kBstr = 8,
  kDispatch = 9,
  kError = 10,
  kBool = 11,
  kVariant = 12,
  kUnknown = 13,
  kDecimal = 14,
  kI1 = 16,
  kUI1 = 17,
  kUI2 = 18,
  kUI4 = 19,
  kI8 = 20,
  kUI8 = 21,
  kInt = 22,
  kUint = 23,
  kIntPtr = 37,
  kUintPtr = 38,
};

// Variant
//
// One property value as COM delivers it. Which member holds the value
// depends on `type`: `i` for the signed integer types (already sign-extended
// from the type's width), `u` for the unsigned ones, `r` for VT_R4, VT_R8 and
// VT_DATE, `b` for VT_BOOL, `s` (UTF-8) for VT_BSTR. VT_EMPTY and VT_NULL
// hold nothing.
struct Variant {
  VarType type = VarType::kEmpty;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double r = 0;
  bool b = false;
  std::string s;

  static Variant Of(VarType t) {
    Variant x;
    x.type = t;
    return x;
  }
  static Variant Null() { return Of(VarType::kNull); }
  static Variant I4(std::int32_t v) { return Signed(VarType::kI4, v); }
  static Variant Bstr(std::string v) {
    Variant x = Of(VarType::kBstr);
    x.s = std::move(v);
    return x;
  }
  static Variant Signed(VarType t, std::int64_t v) {
    Variant x = Of(t);
    x.i = v;
    return x;
  }
  static Variant Unsigned(VarType t, std::uint64_t v) {
    Variant x = Of(t);
    x.u = v;
    return x;
  }
};

// WmiObject
//
// One instance delivered by an enumeration.
class WmiObject {
 public:
  virtual ~WmiObject() = default;

  // The value of `property`; nullopt when the read fails (the class has no
  // such property, or the backend could not read it).
  virtual std::optional<Variant> Get(std::string_view property) = 0;
};

// Fetch
//
// What one fetch of an enumeration delivered: an item (null at the end of
// the enumeration) and, separately, a failure code reported with it.
struct Fetch {
  std::unique_ptr<WmiObject> item;
  Error failure;
};

// WmiResultSet
//
// The object set of one executed query, with its enumerator.
class WmiResultSet {
 public:
  virtual ~WmiResultSet() = default;

  // The set's "Count" property. A capacity hint only: callers must not trust
  // it for allocation beyond a sane bound.
  [[nodiscard]] virtual Result<std::int64_t> Count() = 0;

  // The next item (Next with a count of 1).
  virtual Fetch Next() = 0;
};

// InitOutcome
//
// The accepted results of initialising COM on the calling thread: S_OK and
// S_FALSE (already initialised for the multithreaded apartment). Both are
// paired with one UninitThread at the end of the query.
enum class InitOutcome { kOk, kAlready };

// WmiBackend
//
// WMI through COM, as one query needs it.
class WmiBackend {
 public:
  virtual ~WmiBackend() = default;

  // CoInitializeEx(COINIT_MULTITHREADED) on the calling thread. Any result
  // other than S_OK/S_FALSE is an error, and then UninitThread is not called.
  [[nodiscard]] virtual Result<InitOutcome> InitThread() = 0;
  virtual void UninitThread() = 0;

  // Creates the locator, connects to the local default namespace and runs
  // `wql` (ExecQuery), up to the object set's enumerator. Errors carry the
  // text of the failed call, or one of the fixed texts
  // "wmi: create object returned nil" and
  // "can't get IEnumVARIANT, enum is nil". The object set's "Count" is read
  // before its enumerator is asked for: a backend whose Count read can fail
  // reads it here and reports that failure first.
  [[nodiscard]] virtual Result<std::unique_ptr<WmiResultSet>> Execute(std::string_view wql) = 0;

  // A hint given before the run's first query: the run will later query the
  // class `wmi_class` as well. A backend whose first query prepares what
  // later ones use may prepare for that class then too; the answers are the
  // same with or without the hint, only their cost differs. The default
  // ignores it. Not a query: it takes no query lock and may come from any
  // thread.
  virtual void Expect(std::string_view wmi_class) { (void)wmi_class; }
};

// MemoryStatus
//
// The figures of GlobalMemoryStatusEx that the system uses.
struct MemoryStatus {
  std::uint32_t memory_load = 0;  // percent
  std::uint64_t total_phys = 0;   // bytes
  std::uint64_t avail_phys = 0;   // bytes
};

// SystemCalls
//
// The Win32 calls made outside WMI.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // GlobalMemoryStatusEx; on failure the error of the last Win32 error code.
  [[nodiscard]] virtual Result<MemoryStatus> GlobalMemoryStatus() = 0;

  // Enables the named privilege (such as "SeDebugPrivilege") on the
  // program's own process token. Fails for an unknown name or when the token
  // cannot be opened.
  [[nodiscard]] virtual Error EnablePrivilege(std::string_view name) = 0;

  // The account name (without domain) of the owner of process `pid`; fails
  // for a process that has ended, denied access or an unknown account.
  [[nodiscard]] virtual Result<std::string> ProcessOwner(std::uint32_t pid) = 0;
};

// Wmi(), Calls()
//
// The installed backends. REQUIRES: SetPlatform was called (the executable
// installs its platform's backends at start-up; tests install their own).
WmiBackend& Wmi();
SystemCalls& Calls();

// SetPlatform()
//
// Installs the backends every later query and call uses. The caller keeps
// ownership and keeps both alive until they are replaced.
void SetPlatform(WmiBackend* wmi, SystemCalls* calls);

// InstallDefaultPlatform()
//
// Installs the backends of the platform the program is built for, over the
// live system. Defined by that platform's backend library, which the build
// picks (procfs on Linux); only the executable calls it.
void InstallDefaultPlatform();

}  // namespace perfplugin::sysinfo::common
