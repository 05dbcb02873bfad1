// The JSON encoder and decoder under json.h, driven by types.
//
// WriteValue and ReadValue handle, and combine freely:
//   bool; integers of every width (not char); double; text (std::string,
//   and for writing anything that converts to std::string_view);
//   record::Time; json::Value; records (record::Described);
//   std::vector<T>; std::optional<T> and std::shared_ptr<T> (absent = null);
//   std::map<std::string, T> (a table: an object with its keys in byte
//   order); std::nullptr_t (writing only, as null).
// Any other type is a compile-time error.
//
// Most callers want json.h (Serialize, Deserialize, the file operations);
// EncodeText and DecodeText are the in-memory entry points beneath them.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/json/value.h"
#include "pluginlib/record/record.h"
#include "pluginlib/record/time.h"

namespace perfplugin::json {

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr int kMaxNestingDepth = 10000;

// A text length that no text reaches: the encoder's default limit.
inline constexpr std::size_t kNoLengthLimit = std::numeric_limits<std::size_t>::max();

// Encoder
//
// Appends the text form of json.h to a string: three blanks of indentation
// per level, every member and element on its own line, "{}" and "[]" for
// empty containers. The first value that cannot be encoded (NaN, an
// infinity, a timestamp outside the years 0..9999) sets error(); the text is
// then incomplete and must be discarded.
//
// With a `max_length`, the encoder stops as soon as its text would pass that
// many bytes: error() is then "json: text of at least N bytes is longer than
// the limit of M bytes", N the length reached with the piece that passed the
// limit. So an oversized value is never built whole, however deep or long.
// Once error() is set, every further call does nothing.
class Encoder {
 public:
  explicit Encoder(std::string* out, std::size_t max_length = kNoLengthLimit)
      : out_(out), start_(out->size()), max_length_(max_length) {}

  void BeginObject() { Open('{'); }
  // The key of the next member; its value follows.
  void Key(std::string_view key);
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  // Announces the next element.
  void Element() { Separator(); }
  void EndArray() { Close(']'); }

  void Null() { Put("null"); }
  void Bool(bool b) { Put(b ? "true" : "false"); }
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  void Float(double d);
  void Text(std::string_view s);
  void Time(const record::Time& t);
  void Generic(const Value& v);
  // The line feed that ends the whole text.
  void End() { Put("\n"); }

  bool failed() const { return err_ != nullptr; }
  const Error& error() const { return err_; }

 private:
  void Open(char c);
  void Close(char c);
  void Separator();
  void Fail(Error err);
  // Appends `s` when the text stays within the limit; otherwise fails.
  void Put(std::string_view s);
  // Whether `more` bytes still fit; fails when they do not.
  bool Fits(std::size_t more);

  std::string* out_;
  const std::size_t start_;  // where this encoder's text begins in *out_
  const std::size_t max_length_;
  int depth_ = 0;
  bool first_ = true;  // no member or element yet in the innermost container
  Error err_;
};

// ScanValue()
//
// Checks that `in`, after leading blanks (space, tab, carriage return, line
// feed), begins with one complete, strictly formed JSON value nested at most
// kMaxNestingDepth deep, and returns the offset just past it. What follows
// the value is not looked at. Fails with a plain error naming the offending
// byte and its offset, or the premature end of the input.
[[nodiscard]] Result<std::size_t> ScanValue(std::string_view in);

// Decoder
//
// Walks text that ScanValue accepted (REQUIRED: the decoder relies on its
// form) and keeps the first mismatch between a value and its target.
class Decoder {
 public:
  enum class Token { kNull, kTrue, kFalse, kNumber, kText, kArray, kObject };

  explicit Decoder(std::string_view text) : in_(text) {}

  // The kind of the next value (blanks skipped); consumes nothing.
  Token Peek();
  // Consumes the next value whole.
  void Skip();
  // Consume the next value of the kind Peek() announced.
  bool Bool();
  std::string_view Number();
  void Text(std::string* out);  // replaces *out with the decoded text
  void BeginObject() { ++pos_; }
  // The next member's key (decoded, into *key) with its colon consumed; false
  // when the closing brace was consumed instead.
  bool NextKey(std::string* key);
  void BeginArray() { ++pos_; }
  // True when an element follows; false when the closing bracket was consumed.
  bool NextElement();

  // Keys of the members being read, for the mismatch message.
  void PushKey(std::string_view key) { path_.push_back(key); }
  void PopKey() { path_.pop_back(); }

  // Keeps the first mismatch: the next value cannot be read as `type`; skips it.
  void Mismatch(std::string_view type);
  // Keep the first mismatch for a number literal or a text already consumed.
  void MismatchNumber(std::string_view literal, std::string_view type);
  void MismatchText(std::string_view text, std::string_view type);
  // The first mismatch, or null.
  const Error& error() const { return err_; }

 private:
  void SkipBlanks();
  void Record(std::string_view what, std::string_view type);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> path_;
  Error err_;
};

// Reads a generic value of any kind into *v, replacing it.
void ReadGeneric(Decoder& d, Value* v);

// True when a key read from JSON selects a record field's key without regard
// to letter case (simple case folding; the field key is ASCII).
bool KeyEqualFold(std::string_view json_key, std::string_view field_key);

// Reads a number literal as a double; false when it lies outside the range of
// finite doubles (values too small for a double become zero, as they should).
bool ParseFloat(std::string_view literal, double* out);

namespace internal {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T> struct IsTable : std::false_type {};
template <typename T, typename A>
struct IsTable<std::map<std::string, T, std::less<std::string>, A>> : std::true_type {};

template <typename T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
                                   !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                                   !std::is_same_v<T, wchar_t>;

template <typename T>
inline constexpr bool kAlwaysFalse = false;

// The type named in mismatch messages.
template <typename T>
constexpr std::string_view TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (kIsInteger<T>) {
    constexpr std::string_view kSigned[] = {"int8", "int16", "", "int32", "", "", "", "int64"};
    constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "", "uint32", "", "", "", "uint64"};
    return std::is_signed_v<T> ? kSigned[sizeof(T) - 1] : kUnsigned[sizeof(T) - 1];
  } else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, record::Time>) return "time";
  else if constexpr (IsVector<T>::value) return "array";
  else if constexpr (IsTable<T>::value) return "table";
  else return "object";
}

}  // namespace internal

// WriteValue()
//
// Appends `v` to the encoder's text.
template <typename T>
void WriteValue(Encoder& e, const T& v) {
  using namespace internal;
  if constexpr (std::is_same_v<T, bool>) {
    e.Bool(v);
  } else if constexpr (kIsInteger<T>) {
    if constexpr (std::is_signed_v<T>) e.Int(v); else e.Uint(v);
  } else if constexpr (std::is_same_v<T, double>) {
    e.Float(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    // Before the text branch: nullptr converts to std::string_view too.
    e.Null();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    e.Text(std::string_view(v));
  } else if constexpr (std::is_same_v<T, record::Time>) {
    e.Time(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    e.Generic(v);
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    if (v) WriteValue(e, *v); else e.Null();
  } else if constexpr (IsVector<T>::value) {
    e.BeginArray();
    for (typename T::const_reference x : v) {
      if (e.failed()) return;
      e.Element();
      WriteValue<typename T::value_type>(e, x);
    }
    e.EndArray();
  } else if constexpr (IsTable<T>::value) {
    e.BeginObject();
    for (const auto& [key, x] : v) {
      if (e.failed()) return;
      e.Key(key);
      WriteValue(e, x);
    }
    e.EndObject();
  } else if constexpr (record::Described<T>) {
    e.BeginObject();
    record::ForEachMember(v, [&](std::string_view key, const auto& member) {
      if (e.failed()) return;
      e.Key(key);
      WriteValue(e, member);
    });
    e.EndObject();
  } else {
    static_assert(kAlwaysFalse<T>, "this type cannot be written as JSON");
  }
}

// ReadValue()
//
// Reads the next value into `v` by the reading rules of json.h: null leaves
// texts, numbers, booleans, timestamps and records as they are and makes
// lists, tables, references and optional values absent (empty for a plain
// vector or map); a value of the wrong kind is skipped and kept as the
// decoder's mismatch.
template <typename T>
void ReadValue(Decoder& d, T& v) {
  using namespace internal;
  static_assert(!std::is_const_v<T>, "cannot read into a const object");
  const Decoder::Token tok = d.Peek();
  if constexpr (std::is_same_v<T, Value>) {
    ReadGeneric(d, &v);
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    if (tok == Decoder::Token::kNull) {
      d.Skip();
      v.reset();
      return;
    }
    if (!v) {
      if constexpr (IsOptional<T>::value) v.emplace();
      else v = std::make_shared<typename T::element_type>();
    }
    ReadValue(d, *v);
  } else if (tok == Decoder::Token::kNull) {
    d.Skip();
    if constexpr (IsVector<T>::value || IsTable<T>::value) v.clear();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (tok == Decoder::Token::kTrue || tok == Decoder::Token::kFalse) v = d.Bool();
    else d.Mismatch(TypeName<T>());
  } else if constexpr (kIsInteger<T> || std::is_same_v<T, double>) {
    if (tok != Decoder::Token::kNumber) return d.Mismatch(TypeName<T>());
    std::string_view lit = d.Number();
    if constexpr (std::is_same_v<T, double>) {
      if (!ParseFloat(lit, &v)) d.MismatchNumber(lit, TypeName<T>());
    } else {
      // Only a whole decimal literal in range: 1.5, 1e2 and 1.0 are refused.
      T n{};
      auto res = std::from_chars(lit.data(), lit.data() + lit.size(), n);
      if (res.ec == std::errc() && res.ptr == lit.data() + lit.size()) v = n;
      else d.MismatchNumber(lit, TypeName<T>());
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (tok == Decoder::Token::kText) d.Text(&v);
    else d.Mismatch(TypeName<T>());
  } else if constexpr (std::is_same_v<T, record::Time>) {
    if (tok != Decoder::Token::kText) return d.Mismatch(TypeName<T>());
    std::string text;
    d.Text(&text);
    Result<record::Time> t = record::Time::ParseRFC3339(text);
    if (t.ok()) v = *t;
    else d.MismatchText(text, TypeName<T>());
  } else if constexpr (IsVector<T>::value) {
    if (tok != Decoder::Token::kArray) return d.Mismatch(TypeName<T>());
    v.clear();
    d.BeginArray();
    while (d.NextElement()) {
      typename T::value_type x{};
      ReadValue(d, x);
      v.push_back(std::move(x));
    }
  } else if constexpr (IsTable<T>::value) {
    if (tok != Decoder::Token::kObject) return d.Mismatch(TypeName<T>());
    d.BeginObject();
    std::string key;
    while (d.NextKey(&key)) {
      // Each entry is read into a fresh value: a later duplicate replaces it.
      typename T::mapped_type x{};
      d.PushKey(key);
      ReadValue(d, x);
      d.PopKey();
      v.insert_or_assign(key, std::move(x));
    }
  } else if constexpr (record::Described<T>) {
    if (tok != Decoder::Token::kObject) return d.Mismatch(TypeName<T>());
    d.BeginObject();
    std::string key;
    while (d.NextKey(&key)) {
      d.PushKey(key);
      auto read = [&](std::string_view, auto& member) { ReadValue(d, member); };
      if (!record::VisitFirstMember(v, [&](std::string_view k) { return k == key; }, read) &&
          !record::VisitFirstMember(v, [&](std::string_view k) { return KeyEqualFold(key, k); },
                                    read)) {
        d.Skip();
      }
      d.PopKey();
    }
  } else {
    static_assert(kAlwaysFalse<T>, "this type cannot be read from JSON");
  }
}

// EncodeText()
//
// Appends the complete text form of `v` (final line feed included) to *out,
// stopping as soon as that text would be longer than `max_length` bytes.
// On failure returns the encoder's error; *out then holds a partial text.
template <typename T>
[[nodiscard]] Error EncodeText(const T& v, std::string* out,
                               std::size_t max_length = kNoLengthLimit) {
  Encoder e(out, max_length);
  WriteValue(e, v);
  e.End();
  return e.error();
}

// DecodeText()
//
// Reads the one JSON value of `text` into *v. REQUIRES: ScanValue accepted
// `text` and returned its size (blanks before the value allowed). A value
// that is null leaves *v as it was. Returns the first mismatch (the rest of
// the value has still been read) or null.
template <typename T>
[[nodiscard]] Error DecodeText(std::string_view text, T* v) {
  Decoder d(text);
  if (d.Peek() == Decoder::Token::kNull) return nullptr;
  ReadValue(d, *v);
  return d.error();
}

}  // namespace perfplugin::json
