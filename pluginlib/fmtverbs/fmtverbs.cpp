/*
 * Implements the printf-like formatting. Format walks the format text and passes each verb, with
 * the next Arg, to Arg::Format. It marks a wrong verb, a missing value or a left-over value inline
 * instead of failing. A floating-point value goes through Shortest, which extracts the round-trip
 * digits and exponent. AppendPlain or AppendExponent then lay those digits out, and FormatFloat
 * chooses between them for %v. Join prints values in their %v form for Sprint.
 */
#include "pluginlib/fmtverbs/fmtverbs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace perfplugin::fmtverbs {
namespace {

// These are the type names shown in "%!<verb>(<type>=<value>)" and in the EXTRA list. "?" is
// reached only for a value outside the enum.
const char* TypeName(Arg::Kind k) {
  switch (k) {
    case Arg::Kind::kText: return "string";
    case Arg::Kind::kInt: return "int";
    case Arg::Kind::kUint: return "uint";
    case Arg::Kind::kFloat: return "float64";
    case Arg::Kind::kBool: return "bool";
    case Arg::Kind::kError: return "error";
  }
  return "?";
}

}  // namespace

// std::to_chars in scientific form with no precision gives the shortest digits that round-trip.
// This strips the sign and the point from them. Example: 0.00012 gives "1.2e-04", so digits "12",
// count 2 and exponent -4.
ShortestDigits Shortest(double d) {
  ShortestDigits s;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf = [-]d[.ddd]e(+|-)XX
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  // A double needs at most 17 significant digits, so digits[24] has room for them.
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') s.digits[s.count++] = *p;
  // p is at the 'e'. std::from_chars does not accept a leading '+', so that sign is stepped over,
  // while a '-' is parsed into the exponent.
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, s.exponent);
  return s;
}

// There are three layouts. Digits "12" with exponent -4 give "0.00012". Digits "37" with exponent
// 1 fill all places and give "37". Digits "25" with exponent 0 split after the first digit and
// give "2.5".
void AppendPlain(std::string& out, const ShortestDigits& s) {
  if (s.negative) out += '-';
  const std::string_view digits(s.digits, static_cast<std::size_t>(s.count));
  if (s.exponent < 0) {
    out += "0.";
    // Exponent -4 puts three zeros between "0." and the digits.
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += digits;
  } else if (s.exponent + 1 >= s.count) {
    out += digits;
    // Pads with zeros when the exponent reaches past the digits. Example: one digit with exponent
    // 20 (1e20) gets 20 zeros.
    out.append(static_cast<std::size_t>(s.exponent + 1 - s.count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(s.exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(s.exponent) + 1);
  }
}

void AppendExponent(std::string& out, const ShortestDigits& s, int min_exponent_digits) {
  if (s.negative) out += '-';
  out += s.digits[0];
  if (s.count > 1) {
    out += '.';
    out.append(s.digits + 1, static_cast<std::size_t>(s.count - 1));
  }
  out += s.exponent < 0 ? "e-" : "e+";
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(s.exponent));
  // Pads the exponent up to the minimum width. Example: exponent -5 with a minimum of 2 writes "5"
  // after one '0', giving "e-05".
  out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(min_exponent_digits - (res.ptr - buf), 0)), '0');
  out.append(buf, res.ptr);
}

// Uses the plain form for decimal exponents -4 through 20 and the exponent form with at least two
// exponent digits otherwise. Example: 1e-5 has exponent -5 and gives "1e-05"; 1e21 gives "1e+21".
std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  ShortestDigits s = Shortest(d);
  std::string out;
  if (d == 0 || (s.exponent >= -4 && s.exponent < 21)) {
    AppendPlain(out, s);
  } else {
    AppendExponent(out, s, 2);
  }
  return out;
}

// A null error prints just "<nil>", with no type prefix. Any other value prints as "<type>="
// followed by its %v form, e.g. "int=5".
void Arg::FormatTyped(std::string& out) const {
  if (kind_ == Kind::kError && err_ == nullptr) {
    out += "<nil>";
    return;
  }
  out += TypeName(kind_);
  out += '=';
  Format(out, 'v', false);
}

// A bool is kept in u_. Each non-error kind accepts only its listed verbs and marks any other verb
// through bad. A non-null error hands every verb, with the plus flag, to its own Format.
void Arg::Format(std::string& out, char verb, bool plus) const {
  // bad prints the value through FormatTyped, which uses 'v'. Every non-error kind accepts 'v', so
  // the marker cannot nest.
  auto bad = [&] {
    out += "%!";
    out += verb;
    out += '(';
    FormatTyped(out);
    out += ')';
  };
  switch (kind_) {
    case Kind::kText:
      if (verb == 's' || verb == 'v') out += text_; else bad();
      return;
    case Kind::kInt:
      if (verb == 'd' || verb == 'v') out += std::to_string(i_); else bad();
      return;
    case Kind::kUint:
      if (verb == 'd' || verb == 'v') out += std::to_string(u_); else bad();
      return;
    case Kind::kFloat:
      if (verb == 'v') out += FormatFloat(f_); else bad();
      return;
    case Kind::kBool:
      if (verb == 'v') out += u_ ? "true" : "false"; else bad();
      return;
    case Kind::kError:
      if (err_ == nullptr) {
        if (verb == 'v') out += "<nil>"; else bad();
        return;
      }
      err_->Format(out, verb, plus);
      return;
  }
}

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  return Format(format, std::span<const Arg>(args.begin(), args.size()));
}

std::string Format(std::string_view format, std::span<const Arg> args) {
  std::string out;
  // Reserves the format's length plus 16 bytes per value. This is only a starting capacity.
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    bool plus = false;
    ++i;
    // Any number of '+' signs sets the same single flag.
    while (i < format.size() && format[i] == '+') {
      plus = true;
      ++i;
    }
    // A '%' or "%+" at the very end has no verb, so the marker is written and scanning stops.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // "%%" and "%+%" print one '%' and consume no value.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // A verb with no value left consumes nothing, so every later verb is also marked MISSING.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    next->Format(out, verb, plus);
    ++next;
  }
  // Values the format did not use are listed in typed form, separated by commas.
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (auto it = next; it != args.end(); ++it) {
      if (it != next) out += ", ";
      it->FormatTyped(out);
    }
    out += ')';
  }
  return out;
}

// A blank goes only between two non-text neighbours. Example: ("a", 1, 2, "b", 3) gives "a1 2b3".
std::string Join(std::initializer_list<Arg> args) {
  std::string out;
  const Arg* prev = nullptr;
  for (const Arg& a : args) {
    if (prev != nullptr && !prev->IsText() && !a.IsText()) out += ' ';
    a.Format(out, 'v', false);
    prev = &a;
  }
  return out;
}

}  // namespace perfplugin::fmtverbs
