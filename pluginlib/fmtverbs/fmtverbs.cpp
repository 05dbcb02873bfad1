#include "pluginlib/fmtverbs/fmtverbs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace perfplugin::fmtverbs {
namespace {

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

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci = [-]d[.ddd]e(+|-)XX
  bool neg = sci[0] == '-';
  std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t i = neg ? 1 : 0; i < epos; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string out = neg ? "-" : "";
  if (d == 0 || (exp >= -4 && exp < 21)) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exp) + 1);
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exp) + 1);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  int a = std::abs(exp);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

void Arg::FormatTyped(std::string& out) const {
  if (kind_ == Kind::kError && err_ == nullptr) {
    out += "<nil>";
    return;
  }
  out += TypeName(kind_);
  out += '=';
  Format(out, 'v', false);
}

void Arg::Format(std::string& out, char verb, bool plus) const {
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
    while (i < format.size() && format[i] == '+') {
      plus = true;
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    next->Format(out, verb, plus);
    ++next;
  }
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
