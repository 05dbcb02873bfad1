/*
 * Builds and recognises the hidden names of the temporaries a replace writes beside its target, in
 * the form ".<base>.tmp.<pid>.<ticks>.<attempt>", so that leftover temporaries can be found and
 * removed later.
 */
#include <chrono>
#include <string>

#include "pluginlib/json/file_replace.h"

namespace perfplugin::json::internal {
namespace {

constexpr std::string_view kTempInfix = ".tmp.";

}  // namespace

std::string TemporaryName(std::string_view base, unsigned long pid, unsigned attempt) {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "." + std::string(base) + std::string(kTempInfix) + std::to_string(pid) + "." +
         std::to_string(ticks) + "." + std::to_string(attempt);
}

bool IsTemporaryOf(std::string_view name, std::string_view base) {
  // The length test comes first so that the substr calls below never start past the end; for
  // example, ".a.json.tmp.12.345.0" passes for base "a.json".
  if (name.size() < 1 + base.size() + kTempInfix.size() || name[0] != '.' ||
      name.substr(1, base.size()) != base ||
      name.substr(1 + base.size(), kTempInfix.size()) != kTempInfix) {
    return false;
  }
  // Three decimal numbers, separated by points.
  std::string_view rest = name.substr(1 + base.size() + kTempInfix.size());
  for (int part = 0; part < 3; ++part) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    if (part < 2) {
      if (rest.empty() || rest[0] != '.') return false;
      rest.remove_prefix(1);
    }
  }
  // Trailing text after the third number, as in ".a.json.tmp.1.2.3.bak", rejects the name.
  return rest.empty();
}

}  // namespace perfplugin::json::internal
