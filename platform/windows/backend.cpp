/*
 * Runs a WMI query through COM automation and hands its rows out one at a time. Execute builds a
 * Chain step by step: the locator, its IDispatch, the services object from ConnectServer, the
 * object set from ExecQuery, its count and its _NewEnum enumerator. Any failed step returns early
 * with an error, and the Chain's destructor gives back whatever was made so far. On success the
 * Chain moves into a ResultSet, whose Next wraps each enumerated item in a Row that reads
 * properties by name, and every Release reports its returned count to the optional observer.
 */
#include "platform/windows/backend.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <utility>

#include "platform/windows/com.h"
#include "platform/windows/system_calls.h"
#include "pluginlib/textutil/utf16.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::platform::windows {
namespace {

using sysinfo::common::Fetch;
using sysinfo::common::InitOutcome;
using sysinfo::common::Variant;
using sysinfo::common::WmiObject;
using sysinfo::common::WmiResultSet;

// Gives back one reference and tells the observer what Release returned.
template <typename I>
void Release(I*& p, std::string_view what, const ReleaseObserver& observer) {
  // A null pointer was never acquired, so nothing is reported; the pointer is nulled before the
  // observer runs, so a second call does nothing.
  if (p == nullptr) return;
  const ULONG remaining = p->Release();
  p = nullptr;
  if (observer) observer(what, remaining);
}

// Clears a member's value; an interface in it is given back through Release.
void Clear(VARIANT& v, std::string_view what, const ReleaseObserver& observer) {
  // Interfaces are released by hand rather than through VariantClear, so the observer sees the
  // count Release returns; vt is set to VT_EMPTY first, leaving the VARIANT empty.
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal != nullptr) {
    IUnknown* p = v.punkVal;
    v.vt = VT_EMPTY;
    Release(p, what, observer);
    return;
  }
  // Every other type, including the VT_EMPTY that VariantInit leaves, goes through VariantClear
  // and is not reported to the observer.
  VariantClear(&v);
}

// The object a member answered with, or null when it answered anything else.
IDispatch* DispatchOf(const VARIANT& v) { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }

// The objects of one query; given back in the fixed order when it ends.
struct Chain {
  // Every VARIANT starts as VT_EMPTY, so the destructor can clear members that a failed step never
  // filled.
  explicit Chain(ReleaseObserver o) : observer(std::move(o)) {
    VariantInit(&services);
    VariantInit(&object_set);
    VariantInit(&new_enum);
  }
  // Objects are released from the last made back to the first, and members still null or empty are
  // skipped, so this runs correctly after any early return in Execute.
  ~Chain() {
    Release(enumerator, "enumerator", observer);
    Clear(new_enum, "_NewEnum", observer);
    Clear(object_set, "object set", observer);
    Clear(services, "services", observer);
    Release(locator_dispatch, "locator IDispatch", observer);
    Release(locator, "locator", observer);
  }
  // A copy would release each object twice.
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  ReleaseObserver observer;
  IUnknown* locator = nullptr;
  IDispatch* locator_dispatch = nullptr;
  VARIANT services;
  VARIANT object_set;
  VARIANT new_enum;
  IEnumVARIANT* enumerator = nullptr;
};

// One enumerated instance.
class Row final : public WmiObject {
 public:
  // Takes over the item's reference: the VARIANT struct is copied as it is, and only this Row
  // clears it.
  Row(VARIANT item, ReleaseObserver observer) : item_(item), observer_(std::move(observer)) {}
  ~Row() override { Clear(item_, "item", observer_); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // The name is resolved on every read. An item that is not an object, an unknown name and a
  // failed call all give nullopt alike.
  std::optional<Variant> Get(std::string_view property) override {
    IDispatch* object = DispatchOf(item_);
    if (object == nullptr) return std::nullopt;
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(ResolveMember(object, property, &id))) return std::nullopt;
    VARIANT value;
    VariantInit(&value);
    DispatchCall call = InvokeMember(object, id, DISPATCH_PROPERTYGET, nullptr, 0, &value);
    if (call.hr == E_NOTIMPL) {
      // Some providers' row objects answer property reads only with the
      // flags scripting hosts send; Windows accepts those too.
      VariantClear(&value);
      call = InvokeMember(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, &value);
    }
    std::optional<Variant> out;
    // The converted Variant holds no COM memory, so value is cleared whether or not the call
    // succeeded.
    if (call.ok()) out = FromVariant(value);
    VariantClear(&value);
    return out;
  }

 private:
  VARIANT item_;
  ReleaseObserver observer_;
};

class ResultSet final : public WmiResultSet {
 public:
  ResultSet(std::unique_ptr<Chain> chain, std::int64_t count)
      : chain_(std::move(chain)), count_(count) {}

  // Fixed at the value read in Execute.
  Result<std::int64_t> Count() override { return count_; }

  Fetch Next() override {
    Fetch fetch;
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    // Asks for one item at a time. At the end Next returns S_FALSE with fetched 0, which is not
    // FAILED, so the Fetch has neither item nor failure.
    const HRESULT hr = chain_->enumerator->Next(1, &item, &fetched);
    if (FAILED(hr)) fetch.failure = HresultError(hr);
    // A failed call that fetched nothing returns only its error.
    if (fetched == 0) {
      VariantClear(&item);
      return fetch;
    }
    // An item that is not an object is still handed out as a Row, carrying DISP_E_TYPEMISMATCH, so
    // its reference is released with that Row and its Get returns nullopt.
    if (fetch.failure == nullptr && DispatchOf(item) == nullptr) {
      fetch.failure = HresultError(DISP_E_TYPEMISMATCH);
    }
    // Each Row takes its own copy of the observer for its "item" release.
    fetch.item = std::make_unique<Row>(item, chain_->observer);
    return fetch;
  }

 private:
  std::unique_ptr<Chain> chain_;
  std::int64_t count_;
};

}  // namespace

Backend::Backend(std::string prog_id, ReleaseObserver on_release)
    : prog_id_(std::move(prog_id)), on_release_(std::move(on_release)) {}

// S_FALSE still counts as an initialisation, so kAlready must be paired with UninitThread just as
// kOk is; any other result means nothing was initialised.
Result<InitOutcome> Backend::InitThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == S_OK) return InitOutcome::kOk;
  if (hr == S_FALSE) return InitOutcome::kAlready;
  return HresultError(hr);
}

void Backend::UninitThread() { CoUninitialize(); }

Result<std::unique_ptr<WmiResultSet>> Backend::Execute(std::string_view wql) {
  // Made first so that every early return below releases, through the Chain's destructor, what was
  // made.
  auto chain = std::make_unique<Chain>(on_release_);

  const std::wstring prog_id = textutil::Widen(prog_id_);
  CLSID clsid;
  // The text is tried as a ProgID, then as a CLSID string; only the second failure's code is
  // returned.
  HRESULT hr = CLSIDFromProgID(prog_id.c_str(), &clsid);
  if (FAILED(hr)) {
    hr = CLSIDFromString(prog_id.c_str(), &clsid);
    if (FAILED(hr)) return HresultError(hr);
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown,
                        reinterpret_cast<void**>(&chain->locator));
  if (FAILED(hr)) return HresultError(hr);
  // Guards against a success code that leaves the pointer null.
  if (chain->locator == nullptr) {
    return NewError(std::string(sysinfo::common::kErrCreateObjectNil));
  }
  hr = chain->locator->QueryInterface(IID_IDispatch,
                                      reinterpret_cast<void**>(&chain->locator_dispatch));
  if (FAILED(hr)) return HresultError(hr);
  if (chain->locator_dispatch == nullptr) return HresultError(E_NOINTERFACE);

  // The result lands in the Chain, so whatever it holds is released even when a later check fails.
  DispatchCall call = CallMember(chain->locator_dispatch, "ConnectServer", DISPATCH_METHOD, nullptr,
                                 0, &chain->services);
  if (!call.ok()) return call.error();
  IDispatch* services = DispatchOf(chain->services);
  if (services == nullptr) return HresultError(DISP_E_TYPEMISMATCH);

  const std::wstring text = textutil::Widen(wql);
  VARIANT argument;
  argument.vt = VT_BSTR;
  // The BSTR is sized from the wide string's length rather than by searching for a terminator; a
  // null allocation is the only failure.
  argument.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (argument.bstrVal == nullptr) return HresultError(E_OUTOFMEMORY);
  call = CallMember(services, "ExecQuery", DISPATCH_METHOD, &argument, 1, &chain->object_set);
  // Freed before the result is checked, so a failed ExecQuery still frees it.
  VariantClear(&argument);
  if (!call.ok()) return call.error();
  IDispatch* set = DispatchOf(chain->object_set);
  if (set == nullptr) return HresultError(DISP_E_TYPEMISMATCH);

  VARIANT count;
  VariantInit(&count);
  call = CallMember(set, "Count", DISPATCH_PROPERTYGET, nullptr, 0, &count);
  if (!call.ok()) return call.error();
  VARIANT count64;
  VariantInit(&count64);
  // Count may answer with any integer type; for example a VT_I4 of 3 becomes a VT_I8 whose llVal,
  // 3, is handed to the result set.
  hr = VariantChangeType(&count64, &count, 0, VT_I8);
  VariantClear(&count);
  if (FAILED(hr)) return HresultError(hr);

  call = CallMember(set, "_NewEnum", DISPATCH_PROPERTYGET, nullptr, 0, &chain->new_enum);
  if (!call.ok()) return call.error();
  const VARIANT& new_enum = chain->new_enum;
  // Both interface types keep the pointer in the same union member, punkVal.
  if (new_enum.vt != VT_UNKNOWN && new_enum.vt != VT_DISPATCH) {
    return HresultError(DISP_E_TYPEMISMATCH);
  }
  if (new_enum.punkVal != nullptr) {
    hr = new_enum.punkVal->QueryInterface(IID_IEnumVARIANT,
                                          reinterpret_cast<void**>(&chain->enumerator));
    if (FAILED(hr)) return HresultError(hr);
  }
  // Covers a null punkVal as well as a QueryInterface that succeeds without giving a pointer.
  if (chain->enumerator == nullptr) return NewError(std::string(sysinfo::common::kErrEnumNil));

  // The Chain now belongs to the result set and is released when the result set is destroyed.
  return std::unique_ptr<WmiResultSet>(
      std::make_unique<ResultSet>(std::move(chain), count64.llVal));
}

void Install() {
  // Function-local statics are built on the first call and live until the process ends, so the
  // pointers given to SetPlatform stay valid.
  static Backend backend;
  static Calls calls;
  sysinfo::common::SetPlatform(&backend, &calls);
}

}  // namespace perfplugin::platform::windows
