// Template definitions of wmi.h and the pieces of the query operation that do
// not depend on the record type. Include wmi.h, not this file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/record/record.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::common {

// The fixed errors of the query operation.
inline constexpr std::string_view kErrInvalidEntityType = "wmi: invalid entity type";
inline constexpr std::string_view kErrCreateObjectNil = "wmi: create object returned nil";
inline constexpr std::string_view kErrEnumNil = "can't get IEnumVARIANT, enum is nil";

namespace internal {

// The kinds a record field may have.
enum class FieldKind { kUint32, kUint64, kInt64, kString };

// "uint32", "uint64", "int64", "string".
std::string_view KindName(FieldKind kind);

template <typename M>
constexpr FieldKind KindOf() {
  if constexpr (std::is_same_v<M, std::string>) {
    return FieldKind::kString;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return FieldKind::kUint32;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return FieldKind::kUint64;
  } else {
    static_assert(std::is_same_v<M, std::int64_t>,
                  "WMI record fields are std::string, uint32_t, uint64_t or int64_t");
    return FieldKind::kInt64;
  }
}

// What converting one property value into one field gave.
struct Conversion {
  enum class Outcome {
    kFilled,    // `number` or `text` holds the field's new value
    kMismatch,  // ends the record with `reason`
    kFatal,     // ends the query with `error`
  };
  Outcome outcome = Outcome::kFilled;
  std::uint64_t number = 0;  // the 64 bits to store, truncated to the field's width
  std::string text;
  std::string reason;
  Error error;
};

// The filling rules' table: `value` against a field of `kind`.
Conversion Convert(const Variant& value, FieldKind kind);

// "wmi: cannot load field \"F\" into a \"K\": reason".
Error FieldMismatch(std::string_view field, FieldKind kind, std::string_view reason);

// The result of loading one instance into one record.
struct LoadResult {
  Error mismatch;  // the field mismatch that the record keeps, or null
  Error fatal;     // an error that ends the query (the record is dropped)
};

template <typename M>
void Store(M& member, Conversion& c) {
  if constexpr (std::is_same_v<M, std::string>) {
    member = std::move(c.text);
  } else {
    member = static_cast<M>(c.number);
  }
}

// Loads `obj` into `rec` field by field, by the filling rules.
template <typename T>
LoadResult LoadRecord(WmiObject& obj, T& rec) {
  LoadResult r;
  bool ended = false;
  record::ForEachField<T>([&](const auto& field) {
    if (ended) return;
    using M = typename std::remove_cvref_t<decltype(field)>::member_type;
    constexpr FieldKind kind = KindOf<M>();
    std::optional<Variant> value = obj.Get(field.key);
    if (!value) {
      r.mismatch = FieldMismatch(field.key, kind, "no such struct field");
      return;
    }
    Conversion c = Convert(*value, kind);
    switch (c.outcome) {
      case Conversion::Outcome::kFilled:
        Store(field.Of(rec), c);
        break;
      case Conversion::Outcome::kMismatch:
        r.mismatch = FieldMismatch(field.key, kind, c.reason);
        ended = true;
        break;
      case Conversion::Outcome::kFatal:
        r.fatal = std::move(c.error);
        ended = true;
        break;
    }
  });
  return r;
}

// RowSink
//
// The destination list of one query, seen without its record type.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Replaces the destination with a new empty list of about `capacity` rows.
  virtual void Reset(std::size_t capacity) = 0;
  // Loads `obj` into a new zeroed record; appends it unless the result is fatal.
  virtual LoadResult Append(WmiObject& obj) = 0;
};

// The most rows reserved up front, whatever Count says: Count is a hint from
// outside and must not decide an allocation.
inline constexpr std::int64_t kMaxReservedRows = 4096;

// Runs steps 2 to 14 of the operation (everything after the destination
// check) on the installed backend.
[[nodiscard]] Error RunLocked(std::string_view wql, RowSink& sink);

template <typename T>
class VectorSink final : public RowSink {
 public:
  explicit VectorSink(std::vector<T>* dst) : dst_(dst) {}
  void Reset(std::size_t capacity) override {
    std::vector<T> fresh;
    fresh.reserve(capacity);
    *dst_ = std::move(fresh);
  }
  LoadResult Append(WmiObject& obj) override {
    T rec{};
    LoadResult r = LoadRecord(obj, rec);
    if (!r.fatal) dst_->push_back(std::move(rec));
    return r;
  }

 private:
  std::vector<T>* dst_;
};

}  // namespace internal

template <WmiRecord T>
std::string BuildQuery(std::string_view condition) {
  std::string text = "SELECT ";
  bool first = true;
  record::ForEachField<T>([&](const auto& field) {
    if (!first) text += ", ";
    first = false;
    text += field.key;
  });
  text += " FROM ";
  text += std::string_view(T::kClassName);
  text += ' ';
  text += condition;
  return text;
}

template <WmiRecord T>
Error Query(std::string_view wql, std::vector<T>* dst) {
  if (dst == nullptr) return NewError(std::string(kErrInvalidEntityType));
  internal::VectorSink<T> sink(dst);
  return internal::RunLocked(wql, sink);
}

}  // namespace perfplugin::sysinfo::common
