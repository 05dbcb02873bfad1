/*
 * Turns a failure code into an error: the looked-up message, cut to kMaxMessageUnits UTF-16 units
 * and stripped of trailing line ends, with the description appended in parentheses when given.
 */
#include "sysinfo/common/com_error.h"

#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/textutil/utf8.h"

namespace perfplugin::sysinfo::common {

Error ComError(std::int32_t code, std::string_view description, const MessageLookup& lookup) {
  // Without a lookup, the code is reported as having no message.
  Result<std::string> message = lookup ? lookup(code) : Result<std::string>(NewError("no message table"));
  if (!message.ok()) {
    return fmtverbs::Errorf("error %d (FormatMessage failed with: %v)", code, message.error());
  }
  std::string_view m = *message;
  // Keep at most kMaxMessageUnits UTF-16 units (characters above U+FFFF take two).
  std::size_t units = 0, end = 0;
  while (end < m.size()) {
    textutil::DecodedRune r = textutil::DecodeRune(m.substr(end));
    std::size_t need = r.rune > 0xFFFF ? 2 : 1;
    // A pair is never split: at 299 units, a two-unit rune ends the cut.
    if (units + need > kMaxMessageUnits) break;
    units += need;
    end += r.size;
  }
  m = m.substr(0, end);
  while (!m.empty() && (m.back() == '\r' || m.back() == '\n')) m.remove_suffix(1);
  std::string text(m);
  if (!description.empty()) {
    text += " (";
    text += description;
    text += ")";
  }
  return NewError(std::move(text));
}

}  // namespace perfplugin::sysinfo::common
