/*
 * Implements the part of the WMI query that does not depend on the record type. Convert maps one
 * property value onto one field kind, FieldMismatch formats the per-field error, and RunLocked
 * drives a whole query under one process-wide mutex. RunLocked initialises the backend thread,
 * executes the text, resets the sink with a clamped row count, then fetches items one at a time
 * into the sink until the enumeration ends or a fatal error stops it. Mismatches do not stop the
 * loop, and only the last one is returned. The result set is released before the thread is
 * uninitialised, and both before the lock.
 */
#include "sysinfo/common/wmi.h"

#include <algorithm>
#include <mutex>

#include "pluginlib/textutil/decimal.h"

namespace perfplugin::sysinfo::common {
namespace internal {
namespace {

// The query lock: whole queries never overlap in the process.
std::mutex& QueryLock() {
  // A function-local static, so the mutex is built on first use and one instance is shared by
  // every caller in the process.
  static std::mutex mu;
  return mu;
}

// Convert reads the payload of these types from value.i.
bool IsSignedInteger(VarType t) {
  switch (t) {
    case VarType::kI1:
    case VarType::kI2:
    case VarType::kI4:
    case VarType::kI8:
    case VarType::kInt:
      return true;
    default:
      return false;
  }
}

// kUint is not listed, so it falls through to the unsupported branch in Convert ("unsupported type
// (uint)") instead of being read from value.u.
bool IsUnsignedInteger(VarType t) {
  switch (t) {
    case VarType::kUI1:
    case VarType::kUI2:
    case VarType::kUI4:
    case VarType::kUI8:
      return true;
    default:
      return false;
  }
}

// The kind names of the value types that no record of the system receives;
// nullptr for those that read as "<nil>".
const char* UnsupportedKindName(VarType t) {
  switch (t) {
    case VarType::kR8:
      return "float64";
    case VarType::kDate:
      return "date";
    case VarType::kUint:
      return "uint";
    case VarType::kIntPtr:
      return "intptr";
    case VarType::kUintPtr:
      return "uintptr";
    case VarType::kDispatch:
      return "dispatch";
    case VarType::kUnknown:
      return "unknown";
    default:
      return nullptr;
  }
}

Conversion Mismatch(std::string reason) {
  Conversion c;
  c.outcome = Conversion::Outcome::kMismatch;
  c.reason = std::move(reason);
  return c;
}

// The outcome stays at its default kFilled.
Conversion Number(std::uint64_t n) {
  Conversion c;
  c.number = n;
  return c;
}

}  // namespace

std::string_view KindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kUint32:
      return "uint32";
    case FieldKind::kUint64:
      return "uint64";
    case FieldKind::kInt64:
      return "int64";
    case FieldKind::kString:
      return "string";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

Conversion Convert(const Variant& value, FieldKind kind) {
  const bool text_field = kind == FieldKind::kString;
  const bool signed_field = kind == FieldKind::kInt64;
  if (IsSignedInteger(value.type)) {
    if (text_field) return Mismatch("not an integer class");
    // The cast sign-extends: I4 -1 becomes 0xFFFFFFFFFFFFFFFF, which Store truncates to 4294967295
    // for a uint32 field and casts back to -1 for an int64 field.
    return Number(static_cast<std::uint64_t>(value.i));
  }
  if (IsUnsignedInteger(value.type)) {
    if (text_field) return Mismatch("not an integer class");
    return Number(value.u);
  }
  // Text is copied as is into a string field. Otherwise it is parsed as decimal by the field's
  // signedness, and a failed parse is fatal for the whole query, not just for the record.
  if (value.type == VarType::kBstr) {
    if (text_field) {
      Conversion c;
      c.text = value.s;
      return c;
    }
    Conversion c;
    if (signed_field) {
      Result<std::int64_t> n = textutil::ParseInt64(value.s);
      if (n.ok()) return Number(static_cast<std::uint64_t>(*n));
      c.error = n.error();
    } else {
      // uint32 fields also use the 64-bit parser, so "4294967296" parses and Store truncates it to
      // 0.
      Result<std::uint64_t> n = textutil::ParseUint64(value.s);
      if (n.ok()) return Number(*n);
      c.error = n.error();
    }
    c.outcome = Conversion::Outcome::kFatal;
    return c;
  }
  if (value.type == VarType::kBool) return Mismatch("not a bool");
  if (value.type == VarType::kR4) return Mismatch("not a Float32");
  const char* name = UnsupportedKindName(value.type);
  // Types without a kind name, such as empty, null or an unlisted value, give "unsupported type
  // (<nil>)".
  return Mismatch(std::string("unsupported type (") + (name ? name : "<nil>") + ")");
}

Error FieldMismatch(std::string_view field, FieldKind kind, std::string_view reason) {
  std::string text = "wmi: cannot load field \"";
  text += field;
  text += "\" into a \"";
  text += KindName(kind);
  text += "\": ";
  text += reason;
  return NewError(std::move(text));
}

Error RunLocked(std::string_view wql, RowSink& sink) {
  // Locals are destroyed in reverse order of declaration, so the result set goes first, then the
  // Uninit guard, and this lock last.
  std::lock_guard<std::mutex> lock(QueryLock());
  WmiBackend& wmi = Wmi();
  Result<InitOutcome> init = wmi.InitThread();
  // A failed init returns before the guard exists, so UninitThread is not called on this path.
  if (!init.ok()) return init.error();

  // Declared after the guard so that the result set is released before the
  // thread is uninitialised, and both before the lock.
  struct Uninit {
    WmiBackend& wmi;
    ~Uninit() { wmi.UninitThread(); }
  } uninit{wmi};

  Result<std::unique_ptr<WmiResultSet>> executed = wmi.Execute(wql);
  if (!executed.ok()) return executed.error();
  std::unique_ptr<WmiResultSet> set = std::move(executed).value();
  if (set == nullptr) return NewError(std::string(kErrEnumNil));

  Result<std::int64_t> count = set->Count();
  if (!count.ok()) return count.error();
  // Count comes from the backend and may be negative or huge. For example, 2^62 reserves 4096 rows
  // and -1 reserves 0.
  const std::int64_t hint = std::clamp<std::int64_t>(*count, 0, kMaxReservedRows);
  // This is the only place the destination is replaced, so any failure before this line leaves the
  // caller's list untouched.
  sink.Reset(static_cast<std::size_t>(hint));

  Error last_mismatch;
  for (;;) {
    Fetch fetch = set->Next();
    // A failed fetch ends the query with its error even when it delivered
    // no item: otherwise a cut enumeration would pass for a shorter list.
    if (fetch.failure) return fetch.failure;
    if (fetch.item == nullptr) break;
    LoadResult loaded = sink.Append(*fetch.item);
    fetch.item.reset();
    if (loaded.fatal) return loaded.fatal;
    // A later mismatch overwrites an earlier one, so the error returned names the last mismatching
    // field over all rows.
    if (loaded.mismatch) last_mismatch = std::move(loaded.mismatch);
  }
  // This is null when every row loaded without a mismatch or no row came.
  return last_mismatch;
}

}  // namespace internal
}  // namespace perfplugin::sysinfo::common
