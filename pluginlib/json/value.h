// Generic JSON values.
//
// Value holds any JSON value: null, a boolean, a number (always a 64-bit
// floating-point value, whole or not), a text, an array (Array) or an object
// (Object). The JSON reader builds Values where its target may hold anything,
// and the writer writes them back in the text form of json.h. An Object keeps
// its member names exactly as they were read (letter case included) and is
// written with its members sorted by the bytes of their keys.
//
// Values may nest as deep as the reader allows (10,000 levels): copying,
// comparing and destroying them, and the reader and writer, work without
// recursion, so depth costs heap, not stack.
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace perfplugin::json {

class Value;

using Array = std::vector<Value>;
// std::map orders std::string keys by their bytes (as unsigned), which is the
// order the writer needs.
using Object = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kText, kArray, kObject };

  // null.
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design
  Value(bool b) : v_(b) {}  // NOLINT
  // Every number is a double; integers convert.
  template <typename N, std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>, int> = 0>
  Value(N n) : v_(static_cast<double>(n)) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(Array a) : v_(std::move(a)) {}  // NOLINT
  Value(Object o) : v_(std::move(o)) {}  // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // The content as the given type (bool, double, std::string, Array or
  // Object), or null when the value holds another kind.
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  // The order matches Kind.
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

}  // namespace perfplugin::json
