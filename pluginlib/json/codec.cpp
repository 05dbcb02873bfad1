/*
 * Reads and writes JSON text. ScanValue checks the syntax of one value with an explicit stack of
 * open brackets and returns where that value ends. The Encoder appends indented text to a caller's
 * string and measures each piece against a byte limit. It keeps only the first error, after which
 * every write is dropped. The Decoder reads tokens by peeking at the next byte and moving pos_,
 * and records the first type mismatch with the dotted path of keys. ReadGeneric and
 * Encoder::Generic walk generic Values with their own stacks instead of recursing.
 */
#include "pluginlib/json/codec.h"

#include <cmath>
#include <cstdlib>
#include <deque>

#include "pluginlib/fmtverbs/fmtverbs.h"

namespace perfplugin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hexadecimal digit; callers test for a negative result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the byte
// there does not begin one: overlong forms, surrogates and values above
// U+10FFFF are not valid.
int Utf8Length(std::string_view s, std::size_t i) {
  // at returns 0 past the end, and 0 is never a continuation byte, so a sequence cut off by the
  // end gets length 0.
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0u) == 0x80u; };
  unsigned c = at(0);
  if (c < 0x80) return 1;
  // Bytes 0x80 to 0xBF are continuation bytes. 0xC0 and 0xC1 could only start overlong two-byte
  // forms.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // After 0xE0 the second byte must be at least 0xA0, which excludes overlong forms. After 0xED
    // it may be at most 0x9F, which excludes the surrogates U+D800 to U+DFFF.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    // After 0xF0 the second byte must be at least 0x90, which excludes overlong forms. After 0xF4
    // it may be at most 0x8F, which caps the value at U+10FFFF. Lead bytes from 0xF5 up fall to
    // the final return 0.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Writes the UTF-8 encoding of r. Example: U+00E9 has r >> 6 == 3 and r & 0x3F == 0x29, so the
// bytes are 0xC3 0xA9.
void AppendRune(std::string* out, std::uint32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// The value of the four hexadecimal digits at s[i], or -1.
long Hex4(std::string_view s, std::size_t i) {
  // Returns long so that -1 stays apart from every four-digit value from 0 to 0xFFFF.
  if (i + 4 > s.size()) return -1;
  long r = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// ---- Scanning

std::string DescribeByte(char c) {
  // A printable ASCII byte is shown quoted; any other byte is shown in hex, e.g. a tab becomes
  // "byte 0x09".
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  const auto u = static_cast<unsigned char>(c);
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

Error InvalidAt(std::string_view in, std::size_t i, std::string_view context) {
  return fmtverbs::Errorf("json: invalid character %s at offset %d %s", DescribeByte(in[i]), i,
                          context);
}

Error UnexpectedEnd() { return NewError("json: unexpected end of JSON input"); }

// *pos is at the opening quote on entry and is set one past the closing quote on success. Escapes
// are checked but not decoded, and bytes from 0x80 up pass unchecked.
Error ScanString(std::string_view in, std::size_t* pos) {
  std::size_t i = *pos + 1;
  for (;;) {
    if (i >= in.size()) return UnexpectedEnd();
    const char c = in[i];
    if (c == '"') break;
    // JSON requires control bytes below 0x20 to be escaped inside strings.
    if (static_cast<unsigned char>(c) < 0x20) return InvalidAt(in, i, "in string literal");
    if (c != '\\') {
      ++i;
      continue;
    }
    if (++i >= in.size()) return UnexpectedEnd();
    const char e = in[i];
    if (e == 'u') {
      // The loop leaves i on the fourth hex digit, and the ++i below steps past it.
      for (int k = 0; k < 4; ++k) {
        if (++i >= in.size()) return UnexpectedEnd();
        if (HexValue(in[i]) < 0) return InvalidAt(in, i, "in \\u hexadecimal character escape");
      }
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return InvalidAt(in, i, "in string escape code");
    }
    ++i;
  }
  *pos = i + 1;
  return nullptr;
}

Error ScanNumber(std::string_view in, std::size_t* pos) {
  std::size_t i = *pos;
  auto digits = [&]() -> Error {
    if (i >= in.size()) return UnexpectedEnd();
    if (!IsDigit(in[i])) return InvalidAt(in, i, "in numeric literal");
    while (i < in.size() && IsDigit(in[i])) ++i;
    return nullptr;
  };
  // Reading in[i] unchecked relies on ScanValue calling this only after it has seen '-' or a digit
  // at *pos.
  if (in[i] == '-') ++i;
  // A leading 0 takes no further integer digits. For "012" the number ends after "0", and the '1'
  // is left to the caller.
  if (i < in.size() && in[i] == '0') {
    ++i;
  } else if (Error err = digits()) {
    return err;
  }
  if (i < in.size() && in[i] == '.') {
    ++i;
    if (Error err = digits()) return err;
  }
  if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
    ++i;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
    if (Error err = digits()) return err;
  }
  *pos = i;
  return nullptr;
}

// Compares byte by byte, so an error names the first differing byte. Input that ends early, such
// as "tru", reports an unexpected end.
Error ScanLiteral(std::string_view in, std::size_t* pos, std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (*pos + k >= in.size()) return UnexpectedEnd();
    if (in[*pos + k] != word[k]) return InvalidAt(in, *pos + k, "in literal");
  }
  *pos += word.size();
  return nullptr;
}

}  // namespace

// Returns the offset just past the first complete value and does not look at what follows.
// Example: "[1] x" gives 3.
Result<std::size_t> ScanValue(std::string_view in) {
  enum class Want { kValue, kValueOrClose, kKey, kKeyOrClose, kAfterValue };
  // Holds '{' or '[' for each open container, so its size is the current nesting depth.
  std::string open;  // the brackets of the containers we are in
  std::size_t i = 0;
  Want want = Want::kValue;
  for (;;) {
    // This check comes before blanks are skipped, so the returned offset is right after the value
    // and excludes trailing white space.
    if (want == Want::kAfterValue && open.empty()) return i;
    while (i < in.size() && IsBlank(in[i])) ++i;
    if (i >= in.size()) return UnexpectedEnd();
    const char c = in[i];
    // An empty container closes at once.
    if ((want == Want::kValueOrClose && c == ']') || (want == Want::kKeyOrClose && c == '}')) {
      open.pop_back();
      ++i;
      want = Want::kAfterValue;
      continue;
    }
    switch (want) {
      case Want::kValueOrClose:
      case Want::kValue: {
        Error err;
        if (c == '{' || c == '[') {
          // The depth is checked before the push, so at most kMaxNestingDepth containers are ever
          // open.
          if (open.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
            return fmtverbs::Errorf("json: nesting deeper than %d levels at offset %d",
                                    kMaxNestingDepth, i);
          }
          open.push_back(c);
          ++i;
          want = c == '{' ? Want::kKeyOrClose : Want::kValueOrClose;
          continue;
        }
        if (c == '"') err = ScanString(in, &i);
        else if (c == '-' || IsDigit(c)) err = ScanNumber(in, &i);
        else if (c == 't') err = ScanLiteral(in, &i, "true");
        else if (c == 'f') err = ScanLiteral(in, &i, "false");
        else if (c == 'n') err = ScanLiteral(in, &i, "null");
        else err = InvalidAt(in, i, "looking for beginning of value");
        if (err) return err;
        want = Want::kAfterValue;
        continue;
      }
      case Want::kKeyOrClose:
      case Want::kKey:
        // JSON object keys must be strings, and each key must be followed by a colon.
        if (c != '"') return InvalidAt(in, i, "looking for beginning of object key string");
        if (Error err = ScanString(in, &i)) return err;
        while (i < in.size() && IsBlank(in[i])) ++i;
        if (i >= in.size()) return UnexpectedEnd();
        if (in[i] != ':') return InvalidAt(in, i, "after object key");
        ++i;
        want = Want::kValue;
        continue;
      case Want::kAfterValue: {
        // open is not empty here, because the top-level value already returned at the check above.
        const char top = open.back();
        if (c == ',') {
          ++i;
          want = top == '{' ? Want::kKey : Want::kValue;
        } else if ((top == '{' && c == '}') || (top == '[' && c == ']')) {
          open.pop_back();
          ++i;
        } else {
          return InvalidAt(in, i, top == '{' ? "after object key:value pair" : "after array element");
        }
        continue;
      }
    }
  }
}

// ---- Encoder

void Encoder::Fail(Error err) {
  // Only the first error is kept, so the reported error is the one that stopped the output.
  if (!err_) err_ = std::move(err);
}

// Length is counted from start_, so only this encoder's own text counts against max_length_.
// Example: with start_ 10, size 110 and 5 more bytes, length is 105. Once err_ is set this always
// returns false, so every later writer stops.
bool Encoder::Fits(std::size_t more) {
  if (err_) return false;
  const std::size_t length = out_->size() - start_ + more;
  if (length <= max_length_) return true;
  Fail(fmtverbs::Errorf("json: text of at least %d bytes is longer than the limit of %d bytes",
                        length, max_length_));
  return false;
}

void Encoder::Put(std::string_view s) {
  if (Fits(s.size())) out_->append(s);
}

// Setting first_ makes the next Separator or Close in this container write no comma.
void Encoder::Open(char c) {
  Put(std::string_view(&c, 1));
  ++depth_;
  first_ = true;
}

// Writes a comma unless this is the first entry, then a line feed and three spaces per depth.
// Example: a second element at depth 2 adds ",\n" and six spaces, 8 bytes in all.
void Encoder::Separator() {
  const std::size_t indent = static_cast<std::size_t>(depth_) * 3;
  if (!Fits((first_ ? 1 : 2) + indent)) return;
  if (!first_) out_->push_back(',');
  out_->push_back('\n');
  out_->append(indent, ' ');
  first_ = false;
}

// depth_ is lowered first, so the bracket lines up with its opener's indent. A container with no
// entries (first_ still true) closes on the same line, as "[]". Clearing first_ makes the
// enclosing container's next entry write its comma.
void Encoder::Close(char c) {
  --depth_;
  const std::size_t indent = static_cast<std::size_t>(depth_) * 3;
  if (!Fits(first_ ? 1 : 2 + indent)) return;
  if (!first_) {
    out_->push_back('\n');
    out_->append(indent, ' ');
  }
  out_->push_back(c);
  first_ = false;
}

void Encoder::Key(std::string_view key) {
  Separator();
  Text(key);
  Put(": ");
}

// 24 bytes hold any int64 in decimal, which is at most 20 characters with its sign.
void Encoder::Int(std::int64_t i) {
  char buf[24];
  Put(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

void Encoder::Uint(std::uint64_t u) {
  char buf[24];
  Put(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, u).ptr - buf));
}

// JSON has no NaN or infinity, so those values fail. The exponent form here starts below 1e-6
// rather than 1e-4 and uses one exponent digit: 1e-7 gives "1e-7", while 0.000001 stays plain.
void Encoder::Float(double d) {
  if (err_) return;
  if (std::isnan(d)) return Fail(NewError("json: unsupported value: NaN"));
  if (std::isinf(d)) return Fail(NewError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  const fmtverbs::ShortestDigits s = fmtverbs::Shortest(d);
  const double a = std::fabs(d);
  // At most 24 bytes: appended first, then measured.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    fmtverbs::AppendExponent(*out_, s, 1);
  } else {
    fmtverbs::AppendPlain(*out_, s);
  }
  (void)Fits(0);
}

void Encoder::Text(std::string_view s) {
  if (!Fits(1)) return;
  std::string& out = *out_;
  out.push_back('"');
  std::size_t start = 0;
  // Each run of plain bytes and each escape is measured before it is
  // appended, so a long text stops at the limit, not after it.
  auto flush = [&](std::size_t end) {
    if (!Fits(end - start)) return false;
    out.append(s.data() + start, end - start);
    return true;
  };
  auto escape = [&](std::string_view e) {
    if (!Fits(e.size())) return false;
    out.append(e);
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Plain bytes are not copied one at a time. They stay in the pending run from start to i,
      // which flush appends.
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      if (!flush(i)) return;
      bool ok = true;
      switch (c) {
        case '"': ok = escape("\\\""); break;
        case '\\': ok = escape("\\\\"); break;
        case '\n': ok = escape("\\n"); break;
        case '\r': ok = escape("\\r"); break;
        case '\t': ok = escape("\\t"); break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          ok = escape(std::string_view(u, sizeof u));
        }
      }
      if (!ok) return;
      start = ++i;
      continue;
    }
    const int len = Utf8Length(s, i);
    if (len == 0) {
      if (!flush(i) || !escape("\\ufffd")) return;
      start = ++i;
    } else if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in some readers of this text.
      if (!flush(i) || !escape(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029")) return;
      start = i += 3;
    } else {
      // A valid sequence joins the pending run and is copied unchanged.
      i += static_cast<std::size_t>(len);
    }
  }
  // The last run and the closing quote go through the limit check like every other piece.
  if (!flush(s.size())) return;
  Put("\"");
}

void Encoder::Time(const record::Time& t) {
  if (err_) return;
  // At most 32 bytes: appended first, then measured.
  out_->push_back('"');
  if (!t.AppendRFC3339(out_)) {
    return Fail(fmtverbs::Errorf("json: unsupported value: timestamp year %d outside of range [0,9999]",
                                 t.ToCivil().year));
  }
  out_->push_back('"');
  (void)Fits(0);
}

// Writes root in pre-order. Each container pushes a frame, Element or Key is written before each
// child, and the container is closed once it has no child left. Object members come out in the
// Object's iteration order.
void Encoder::Generic(const Value& root) {
  // Containers being written, innermost last; no recursion, so depth costs
  // no stack.
  struct Open {
    // A frame has either array with next, the index of the following element, or object with it;
    // the unused pointer is null.
    const Array* array;
    std::size_t next;
    const Object* object;
    Object::const_iterator it;
  };
  std::vector<Open> open;
  const Value* v = &root;
  while (v != nullptr) {
    switch (v->kind()) {
      case Value::Kind::kNull: Null(); break;
      case Value::Kind::kBool: Bool(*v->get_if<bool>()); break;
      case Value::Kind::kNumber: Float(*v->get_if<double>()); break;
      case Value::Kind::kText: Text(*v->get_if<std::string>()); break;
      case Value::Kind::kArray:
        BeginArray();
        open.push_back({v->get_if<Array>(), 0, nullptr, {}});
        break;
      case Value::Kind::kObject:
        BeginObject();
        open.push_back({nullptr, 0, v->get_if<Object>(), v->get_if<Object>()->begin()});
        break;
    }
    // Stops at the first failure, since every further write would be dropped anyway.
    if (failed()) return;
    // The next value: in the innermost container that has one left.
    v = nullptr;
    while (v == nullptr && !open.empty()) {
      Open& top = open.back();
      if (top.array != nullptr && top.next < top.array->size()) {
        Element();
        v = &(*top.array)[top.next++];
      } else if (top.object != nullptr && top.it != top.object->end()) {
        Key(top.it->first);
        v = &top.it->second;
        ++top.it;
      } else {
        // The frame is popped only after its closing bracket is written, while the next level is
        // resumed.
        top.array != nullptr ? EndArray() : EndObject();
        open.pop_back();
      }
    }
  }
}

// ---- Decoder

void Decoder::SkipBlanks() {
  while (pos_ < in_.size() && IsBlank(in_[pos_])) ++pos_;
}

// Classifies the next token by its first non-blank byte. The end of input reads as null, and any
// unlisted byte counts as a number, which Number then collects.
Decoder::Token Decoder::Peek() {
  SkipBlanks();
  switch (pos_ < in_.size() ? in_[pos_] : 'n') {
    case 'n': return Token::kNull;
    case 't': return Token::kTrue;
    case 'f': return Token::kFalse;
    case '"': return Token::kText;
    case '[': return Token::kArray;
    case '{': return Token::kObject;
    default: return Token::kNumber;
  }
}

// null and true are four bytes and false is five. A container is skipped by counting brackets
// outside strings. skip_text steps over the byte after each backslash, so \" does not end a
// string.
void Decoder::Skip() {
  SkipBlanks();
  if (pos_ >= in_.size()) return;
  auto skip_text = [&] {
    for (++pos_; pos_ < in_.size() && in_[pos_] != '"'; ++pos_) {
      if (in_[pos_] == '\\') ++pos_;
    }
    ++pos_;
  };
  switch (in_[pos_]) {
    case 'n':
    case 't': pos_ += 4; return;
    case 'f': pos_ += 5; return;
    case '"': skip_text(); return;
    case '[':
    case '{': {
      int depth = 0;
      while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c == '"') {
          skip_text();
          continue;
        }
        ++pos_;
        if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && --depth == 0) return;
      }
      return;
    }
    default: Number(); return;
  }
}

// 't' reads as true and anything else as false, consuming four or five bytes.
bool Decoder::Bool() {
  SkipBlanks();
  const bool b = in_[pos_] == 't';
  pos_ += b ? 4 : 5;
  return b;
}

// Takes the longest run of bytes that can occur in a number, without checking its form. Callers
// such as ParseFloat judge the literal.
std::string_view Decoder::Number() {
  SkipBlanks();
  const std::size_t start = pos_;
  while (pos_ < in_.size() && (IsDigit(in_[pos_]) || in_[pos_] == '-' || in_[pos_] == '+' ||
                               in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
  }
  return in_.substr(start, pos_ - start);
}

// Copies runs of plain ASCII in one append each. It re-checks bytes from 0x80 up, replacing
// invalid ones with U+FFFD, and decodes escapes. pos_ ends one past the closing quote.
void Decoder::Text(std::string* out) {
  out->clear();
  SkipBlanks();
  std::size_t i = pos_ + 1;
  for (;;) {
    std::size_t run = i;
    while (run < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[run]);
      if (c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out->append(in_.data() + i, run - i);
    i = run;
    if (i >= in_.size() || in_[i] == '"') break;
    if (in_[i] != '\\') {
      const int len = Utf8Length(in_, i);
      if (len == 0) {
        AppendRune(out, kReplacement);
        ++i;
      } else {
        out->append(in_.data() + i, static_cast<std::size_t>(len));
        i += static_cast<std::size_t>(len);
      }
      continue;
    }
    const char e = in_[i + 1];
    i += 2;
    switch (e) {
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        auto r = static_cast<std::uint32_t>(Hex4(in_, i));
        i += 4;
        if (r >= 0xD800 && r < 0xE000) {
          // A high surrogate followed by an escaped low one is one character;
          // anything else is an unpaired surrogate.
          const long lo = in_.substr(i, 2) == "\\u" ? Hex4(in_, i + 2) : -1;
          if (r < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + static_cast<std::uint32_t>(lo - 0xDC00);
            i += 6;
          } else {
            // A lone surrogate becomes U+FFFD. An escape that follows it is not consumed here and
            // is read on its own.
            r = kReplacement;
          }
        }
        AppendRune(out, r);
        break;
      }
      default: out->push_back(e); break;  // " \ /
    }
  }
  pos_ = i + 1;
}

// Ends the object by consuming '}' and returning false. Otherwise it steps over a comma before a
// key, reads the key into *key, and steps over the colon after it.
bool Decoder::NextKey(std::string* key) {
  SkipBlanks();
  if (in_[pos_] == '}') {
    ++pos_;
    return false;
  }
  if (in_[pos_] == ',') ++pos_;
  Text(key);
  SkipBlanks();
  ++pos_;  // the colon
  return true;
}

// Ends the array by consuming ']' and returning false. Otherwise it steps over a comma before the
// element.
bool Decoder::NextElement() {
  SkipBlanks();
  if (in_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (in_[pos_] == ',') ++pos_;
  return true;
}

// Only the first mismatch is kept. The keys in path_ are joined with dots, e.g. keys "a" and "b"
// give "json: cannot read string into a.b of type int".
void Decoder::Record(std::string_view what, std::string_view type) {
  if (err_) return;
  std::string path;
  for (std::string_view key : path_) {
    if (!path.empty()) path += '.';
    path += key;
  }
  err_ = fmtverbs::Errorf("json: cannot read %s into %s of type %s", what,
                          path.empty() ? std::string("the value") : path, type);
}

// Records what kind of JSON value was found and then skips it, so decoding continues past a
// mismatch. null is skipped without any record.
void Decoder::Mismatch(std::string_view type) {
  switch (Peek()) {
    case Token::kNumber: return MismatchNumber(Number(), type);
    case Token::kTrue:
    case Token::kFalse: Record("bool", type); break;
    case Token::kText: Record("string", type); break;
    case Token::kArray: Record("array", type); break;
    case Token::kObject: Record("object", type); break;
    case Token::kNull: break;
  }
  Skip();
}

// The message quotes the literal as written, e.g. "number 1e999".
void Decoder::MismatchNumber(std::string_view literal, std::string_view type) {
  if (!err_) Record("number " + std::string(literal), type);
}

void Decoder::MismatchText(std::string_view text, std::string_view type) {
  if (!err_) Record("string \"" + std::string(text) + "\"", type);
}

// ---- Generic values and helpers

void ReadGeneric(Decoder& d, Value* v) {
  // Containers being filled, innermost last. No recursion, so depth costs no
  // stack; a deque keeps each key in place while the decoder's path refers
  // to it.
  struct Open {
    // Points into the parent's storage. The parent gets no new element until this frame is popped,
    // so the pointer stays valid while the frame is open.
    Value* container;
    std::string key;
    // Set while this frame's key is on the decoder's path, so the key is popped before the next
    // key or the close.
    bool keyed = false;
  };
  std::deque<Open> open;
  Value* slot = v;
  while (slot != nullptr) {
    switch (d.Peek()) {
      case Decoder::Token::kNull:
        d.Skip();
        *slot = Value();
        break;
      case Decoder::Token::kTrue:
      case Decoder::Token::kFalse:
        *slot = Value(d.Bool());
        break;
      case Decoder::Token::kNumber: {
        const std::string_view lit = d.Number();
        double x;
        // A literal that ParseFloat refuses is recorded as a float64 mismatch, and the slot
        // becomes null.
        if (ParseFloat(lit, &x)) {
          *slot = Value(x);
        } else {
          d.MismatchNumber(lit, "float64");
          *slot = Value();
        }
        break;
      }
      case Decoder::Token::kText: {
        std::string s;
        d.Text(&s);
        *slot = Value(std::move(s));
        break;
      }
      case Decoder::Token::kArray:
        d.BeginArray();
        *slot = Array();
        open.push_back({slot, std::string(), false});
        break;
      case Decoder::Token::kObject:
        d.BeginObject();
        *slot = Object();
        open.push_back({slot, std::string(), false});
        break;
    }
    // The next slot: in the innermost container that has a value left.
    slot = nullptr;
    while (slot == nullptr && !open.empty()) {
      Open& top = open.back();
      if (top.keyed) {
        d.PopKey();
        top.keyed = false;
      }
      if (Array* a = top.container->get_if<Array>()) {
        if (d.NextElement()) {
          slot = &a->emplace_back();
          continue;
        }
      } else if (d.NextKey(&top.key)) {
        // A key given twice: the later value replaces the earlier.
        slot = &top.container->get_if<Object>()->insert_or_assign(top.key, Value()).first->second;
        // The decoder's path refers to top.key, which the deque keeps at one address while the
        // frame lives.
        d.PushKey(top.key);
        top.keyed = true;
        continue;
      }
      // NextKey or NextElement has consumed the closing bracket, so the container is complete.
      open.pop_back();
    }
  }
}

// An overflowing literal fails, while an underflowing one reads as zero or a subnormal. Example:
// "1e400" makes strtod return infinity and gives false; "1e-400" gives true with 0.
bool ParseFloat(std::string_view literal, double* out) {
  auto res = std::from_chars(literal.data(), literal.data() + literal.size(), *out);
  if (res.ec == std::errc()) return true;
  if (res.ec != std::errc::result_out_of_range) return false;
  // Out of range is either too large (refused) or too small (zero or a
  // subnormal, which is the correct reading).
  const double x = std::strtod(std::string(literal).c_str(), nullptr);
  if (std::isinf(x)) return false;
  *out = x;
  return true;
}

// Matches keys ASCII case-insensitively, e.g. "UserID" matches "userid". The Kelvin sign and the
// long s on the JSON side also match 'k' and 's'.
bool KeyEqualFold(std::string_view json_key, std::string_view field_key) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  std::size_t i = 0, j = 0;
  while (i < json_key.size() && j < field_key.size()) {
    const auto c = static_cast<unsigned char>(json_key[i]);
    const auto f = static_cast<unsigned char>(field_key[j]);
    if (lower(c) == lower(f)) {
      ++i;
      ++j;
      continue;
    }
    // Two characters beyond ASCII fold to ASCII letters: the Kelvin sign
    // (U+212A) to k and the long s (U+017F) to s.
    if (json_key.substr(i, 3) == "\xE2\x84\xAA" && lower(f) == 'k') {
      i += 3;
      ++j;
    } else if (json_key.substr(i, 2) == "\xC5\xBF" && lower(f) == 's') {
      i += 2;
      ++j;
    } else {
      return false;
    }
  }
  // Both keys must be used up, so a key that is only a prefix of the other does not match.
  return i == json_key.size() && j == field_key.size();
}

}  // namespace perfplugin::json
