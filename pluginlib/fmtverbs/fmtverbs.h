// The formatting facility: format texts with the verbs %s, %d, %v and %+v.
//
//   %s   a text; an error's %s form (a coded error's code and a line feed,
//        a plain error's message)
//   %d   a decimal integer
//   %v   a value in its plain form (an error's %v form: a coded error's
//        summary report)
//   %+v  the same with extra detail (a coded error's full report)
//   %%   a percent sign
//
// A verb that does not fit its value prints "%!<verb>(<type>=<value>)", a
// verb without a value "%!<verb>(MISSING)", values left over
// "%!(EXTRA <type>=<value>, ...)", and a null error "<nil>" for %v. Printing
// never fails.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "pluginlib/exception/error.h"

namespace perfplugin::fmtverbs {

// Arg
//
// One value handed to a format; made implicitly from texts, integers,
// floating-point numbers, booleans and errors. It refers to the caller's
// value, so it lives only for the duration of the call.
class Arg {
 public:
  enum class Kind { kText, kInt, kUint, kFloat, kBool, kError };

  Arg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  Arg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  Arg(const char* s) : kind_(Kind::kText), text_(s) {}
  Arg(bool b) : kind_(Kind::kBool), u_(b) {}
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>,
                                         int> = 0>
  Arg(I i) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kInt;
      i_ = i;
    } else {
      kind_ = Kind::kUint;
      u_ = i;
    }
  }
  Arg(double d) : kind_(Kind::kFloat), f_(d) {}
  Arg(float d) : kind_(Kind::kFloat), f_(d) {}
  template <typename E, std::enable_if_t<std::is_base_of_v<ErrorValue, E>, int> = 0>
  Arg(const std::shared_ptr<E>& err) : kind_(Kind::kError), err_(err.get()) {}

  // Appends the value printed with `verb` (and the "+" flag) to `out`.
  void Format(std::string& out, char verb, bool plus) const;
  // "%!<verb>(<type>=<value>)" and the EXTRA list use this.
  void FormatTyped(std::string& out) const;
  bool IsText() const { return kind_ == Kind::kText; }

 private:
  Kind kind_ = Kind::kText;
  std::string_view text_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  const ErrorValue* err_ = nullptr;
};

std::string Format(std::string_view format, std::initializer_list<Arg> args);
// The same for a number of values known only at run time.
std::string Format(std::string_view format, std::span<const Arg> args);

// Sprintf()
//
// The format text with each verb replaced by the next value.
template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return Format(format, {Arg(args)...});
}

std::string Join(std::initializer_list<Arg> args);

// Sprint()
//
// The values in their %v form one after the other, with a blank between two
// values only when neither of them is a text.
template <typename... A>
std::string Sprint(const A&... args) {
  return Join({Arg(args)...});
}

// Errorf()
//
// A plain error whose message is Sprintf(format, args...).
template <typename... A>
Error Errorf(std::string_view format, const A&... args) {
  return NewError(Sprintf(format, args...));
}

// The shortest text that reads back as `d`, laid out as the %v verb does
// (exponent form below 1e-4 and from 1e21 on, exponent of two digits at least).
std::string FormatFloat(double d);

// ShortestDigits
//
// The fewest significant decimal digits that read back as exactly the same
// finite double: value = sign * d.ddd * 10^exponent, where d.ddd are the
// `count` digits of `digits` with a point after the first. Zero is the one
// digit "0" with exponent 0. Shared by the %v verb and the JSON writer, which
// lay the same digits out with different thresholds.
struct ShortestDigits {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int exponent = 0;
};

// REQUIRES: d is finite.
ShortestDigits Shortest(double d);

// Appends the digits without exponent: "-0.00012", "37", "2.5",
// "100000000000000000000".
void AppendPlain(std::string& out, const ShortestDigits& s);

// Appends the digits in exponent form: one digit, the point and the further
// digits where there are any, "e", the exponent's sign and at least
// `min_exponent_digits` digits ("1e-7" with 1, "1e-07" with 2).
void AppendExponent(std::string& out, const ShortestDigits& s, int min_exponent_digits);

}  // namespace perfplugin::fmtverbs
