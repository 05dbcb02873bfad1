// JSON reading and writing.
//
// The system writes every answer body and its configuration file in one JSON
// text form, and reads its configuration file by one set of reading rules.
//
// The text form (everything Serialize writes):
//   - Layout: every member and element on its own line, indented by three
//     blanks per level; a colon and one blank after each key; "{}" and "[]"
//     for empty containers; no other blank outside texts; one line feed after
//     the outermost value.
//   - Records (record::Described) are objects with their members in
//     declaration order, every member always. Tables (std::map<std::string,
//     T>) and generic objects have their members in ascending byte order of
//     the keys ("A", "Z", "a"). Lists (std::vector) are arrays. An absent
//     list, table, reference (std::shared_ptr) or optional value is null.
//   - Texts in double quotes with \" \\ \n \r \t, \u00XX for the other
//     characters below 32 (so \u0008, \u000c), \u003c \u003e \u0026 for < > &,
//     \u2028 \u2029, and \ufffd for each byte that does not begin a valid
//     UTF-8 sequence; everything else, the slash too, unchanged.
//   - Integers of every width in plain decimal. Doubles in the fewest digits
//     that read back the same, plain for zero and magnitudes in [1e-6, 1e21)
//     (37, 0.000001, 100000000000000000000), otherwise one digit, fraction
//     and an exponent without leading zeros (1e-7, 1.5e+300); -0 stays -0.
//     NaN and the infinities cannot be written: "json: unsupported value: NaN"
//     (or "+Inf", "-Inf").
//   - Timestamps (record::Time) as RFC 3339 texts in UTC, fraction only when
//     there is one ("2017-06-01T12:00:00.25Z", zero time
//     "0001-01-01T00:00:00Z"); years outside 0..9999 cannot be written.
//
// The reading rules (everything Deserialize reads):
//   1. Only the first JSON value of the input is read; whatever follows it is
//      ignored. Nesting deeper than 10,000 levels is refused.
//   2. Strict JSON: no comments, trailing commas, single quotes or byte-order
//      mark; a value cut short fails.
//   3. An object read into a record: each key selects the member whose key is
//      equal, else the first member (in declaration order) whose key is equal
//      without regard to letter case. Unknown keys are skipped; absent keys
//      leave their members alone; a key given twice is read twice.
//   4. An object read into a table stores every member under its exact key;
//      entries already there stay unless replaced.
//   5. An array read into a list: the list becomes exactly its elements.
//   6. null leaves a text, number, boolean, timestamp or record as it was and
//      makes a list, table, reference, optional or generic value absent. An
//      input that is only null leaves the whole target as it was.
//   7. A value of the wrong kind for its member (including a fraction, an
//      exponent or an out-of-range number for an integer, a negative number
//      for an unsigned one, a number beyond the double range) is skipped; the
//      rest is still read, and then the read fails with the first mismatch.
//   8. Numbers read into generic values (json::Value) are doubles.
//   9. Escapes and surrogate pairs are decoded; invalid UTF-8 bytes and
//      unpaired surrogates become U+FFFD.
//
// Every failure is a coded error (exception::New) with one of the codes below
// and, where the table says so, an inner error. Nothing here keeps state or
// takes a lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "pluginlib/exception/error.h"
#include "pluginlib/json/codec.h"
#include "pluginlib/json/value.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::json {

// Error codes, with the operations that raise them and their inner errors.
// Deserialize: the target is null (no inner error).
inline constexpr char kJSONNotAPointerOrNil[] = "JSONNotAPointerOrNil";
// Deserialize: nothing but blanks before the end of the input or a read
// failure, or the first other character is "]" or "}" (no inner error).
inline constexpr char kJSONInvalidStream[] = "JSONInvalidStream";
// Deserialize: the first value is malformed, cut short, too deep or does not
// fit the target (inner: the decoder's error).
inline constexpr char kJSONFailedToDeserialize[] = "JSONFailedToDeserialize";
// Serialize: the value cannot be encoded, or writing fails (inner: the
// encoder's or the writer's error).
inline constexpr char kErrJSONFailedToSerialize[] = "ErrJSONFailedToSerialize";
// ReadFile, WriteFile: the path is empty (no inner error).
inline constexpr char kJSONEmptyFilePath[] = "JSONEmptyFilePath";
// ReadFile: the file cannot be read (inner: the operating system's error).
inline constexpr char kJSONInvalidFilePathOrUnableToRead[] = "JSONInvalidFilePathOrUnableToRead";
// ReadString: the text is empty (no inner error).
inline constexpr char kJSONBlankString[] = "JSONBlankString";
// WriteFile: the file cannot be created or put in place (inner: the
// operating system's error).
inline constexpr char kErrJSONFileCreateError[] = "ErrJSONFileCreateError";
// WriteByteStream: flushing the output fails (inner: the flush error). The
// output is memory, so this never happens.
inline constexpr char kErrFlushData[] = "ErrFlushData";

// AnyValue
//
// A reference to any value WriteValue can write (codec.h), with the type
// erased so that it can cross an interface: made implicitly from the value.
// It refers to the caller's value, which must outlive it (a temporary
// argument of the call is fine).
class AnyValue {
 public:
  template <typename T, std::enable_if_t<!std::is_same_v<T, AnyValue>, int> = 0>
  AnyValue(const T& v)  // NOLINT: implicit by design
      : ptr_(&v), encode_([](const void* p, std::string* out, std::size_t max_length) {
          return EncodeText(*static_cast<const T*>(p), out, max_length);
        }) {}

  // Appends the value's complete text form to *out, stopping once it would
  // pass `max_length` bytes; see EncodeText.
  [[nodiscard]] Error EncodeTo(std::string* out, std::size_t max_length = kNoLengthLimit) const {
    return encode_(ptr_, out, max_length);
  }

 private:
  const void* ptr_;
  Error (*encode_)(const void*, std::string*, std::size_t);
};

// AnyTarget
//
// A pointer to any object ReadValue can fill (codec.h), with the type erased:
// made implicitly from a pointer, or from nullptr, which the reader refuses
// ("JSONNotAPointerOrNil").
class AnyTarget {
 public:
  AnyTarget(std::nullptr_t) {}  // NOLINT: implicit by design
  template <typename T>
  AnyTarget(T* p)  // NOLINT: implicit by design
      : ptr_(p), decode_([](void* q, std::string_view text) {
          return DecodeText(text, static_cast<T*>(q));
        }) {}

  bool is_null() const { return ptr_ == nullptr; }
  // REQUIRES: !is_null(); ScanValue accepted `text` and returned its size.
  [[nodiscard]] Error DecodeFrom(std::string_view text) const { return decode_(ptr_, text); }

 private:
  void* ptr_ = nullptr;
  Error (*decode_)(void*, std::string_view) = nullptr;
};

// Deserialize()
//
// Reads the first JSON value of `stream` into the target by the reading
// rules. Checks in this order: a null target, "JSONNotAPointerOrNil" (the
// stream is not read); nothing but blanks before the end or a read failure,
// or "]" or "}" first, "JSONInvalidStream"; a malformed, cut short or too
// deep value, "JSONFailedToDeserialize" (target untouched); a value that does
// not fit, "JSONFailedToDeserialize" after everything else has been read.
// Returns null on success.
[[nodiscard]] Error Deserialize(AnyTarget tObject, stream::Reader& stream);

// DeserializeBytes()
//
// Deserialize over bytes already in memory.
[[nodiscard]] Error DeserializeBytes(AnyTarget tObject, std::string_view data);

// Serialize()
//
// Encodes `v` completely in the text form, then hands the whole text to `w`
// in one write. A value that cannot be encoded (nothing is written) or a
// failing write: "ErrJSONFailedToSerialize" with the encoder's or writer's
// error inside.
[[nodiscard]] Error Serialize(stream::Writer& w, AnyValue v);

// DeserializerJSON
//
// Fills objects from JSON text. Stateless; any number of callers may share
// one.
class DeserializerJSON {
 public:
  virtual ~DeserializerJSON() = default;

  // Reads the first JSON value of the file at `filePath` into the target.
  // An empty path: "JSONEmptyFilePath", the file system is not touched. The
  // whole file is read first; a failure: "JSONInvalidFilePathOrUnableToRead"
  // with the operating system's error (before the target is looked at).
  // Then Deserialize, whose result is returned unchanged.
  [[nodiscard]] virtual Error ReadFile(AnyTarget tObject, const std::string& filePath) = 0;

  // The same, for a file of at most `maxLength` bytes: reading stops one
  // byte past the limit, so an endless file (a device) ends too, and a
  // longer file is an unreadable one: "JSONInvalidFilePathOrUnableToRead"
  // around "read <path>: file of at least <maxLength + 1> bytes is longer
  // than the limit of <maxLength> bytes".
  [[nodiscard]] virtual Error ReadFile(AnyTarget tObject, const std::string& filePath,
                                       std::size_t maxLength) = 0;

  // Reads the first JSON value of `data` into the target. An empty text:
  // "JSONBlankString"; otherwise Deserialize, whose result is returned
  // unchanged (so blanks only: "JSONInvalidStream").
  [[nodiscard]] virtual Error ReadString(AnyTarget tObject, const std::string& data) = 0;
};

// SerializerJSON
//
// Writes values as JSON text. Stateless; any number of callers may share one.
class SerializerJSON {
 public:
  virtual ~SerializerJSON() = default;

  // The complete text form of `tObject`, final line feed included, or
  // Serialize's error (and no bytes).
  [[nodiscard]] virtual Result<std::string> WriteByteStream(AnyValue tObject) = 0;

  // The same, for a text of at most `maxLength` bytes: encoding stops as
  // soon as the text would pass it, and the result is
  // "ErrJSONFailedToSerialize" around the encoder's length error.
  [[nodiscard]] virtual Result<std::string> WriteByteStream(AnyValue tObject,
                                                            std::size_t maxLength) = 0;

  // Replaces the file at `filePath` with the text form of `tObject`.
  // An empty path: "JSONEmptyFilePath". Otherwise the whole text is encoded
  // first ("ErrJSONFailedToSerialize" when it cannot be); then written to a
  // new temporary file in the same directory, flushed to disk and renamed
  // over the target, so the target holds either its old bytes or the whole
  // new text, never a part. A target that exists but cannot be opened for
  // writing, or a temporary that cannot be created or renamed:
  // "ErrJSONFileCreateError" with the operating system's error (naming the
  // directory when the temporary cannot be created there); a failing
  // write or flush: "ErrJSONFailedToSerialize" with it. After any failure the
  // old file (or its absence) is unchanged and no temporary is left. A new
  // file gets the permission bits 0666 less the umask; a replaced one keeps
  // its own (on Windows: its attributes but read-only, its DACL, and its
  // owner where the writer may set it; a DACL that cannot be read or given
  // is "ErrJSONFileCreateError"). A symbolic link is followed: the file it
  // names is replaced.
  [[nodiscard]] virtual Error WriteFile(const std::string& filePath, AnyValue tObject) = 0;

  // The same, for a text of at most `maxLength` bytes: a longer one is never
  // built whole nor written, and the result is "ErrJSONFailedToSerialize"
  // around the encoder's length error, the file untouched.
  [[nodiscard]] virtual Error WriteFile(const std::string& filePath, AnyValue tObject,
                                        std::size_t maxLength) = 0;
};

// ResolveFilePath()
//
// The file `path` names, as WriteFile replaces it: an absolute path with
// every symbolic link resolved. `path` itself when it cannot be resolved
// (it names nothing yet, say). Every name of one file resolves alike.
std::string ResolveFilePath(const std::string& path);

// RemoveLeftTemporaries()
//
// Removes the temporaries that writers of the file `resolvedPath` (a result
// of ResolveFilePath) killed in the middle of WriteFile left beside it: the
// entries of its directory named like WriteFile's own temporaries of that
// file, nothing else. REQUIRES: the caller keeps every other writer of that
// file out meanwhile (a lock they all take); a live writer's temporary would
// be removed too. Failures are ignored; returns how many were removed.
std::size_t RemoveLeftTemporaries(const std::string& resolvedPath);

// FactoryJSONImpl
//
// Hands out the reader and the writer. No state.
class FactoryJSONImpl {
 public:
  std::shared_ptr<DeserializerJSON> GetDeserializerJSON() const;
  std::shared_ptr<SerializerJSON> GetSerializerJSON() const;
};

}  // namespace perfplugin::json
