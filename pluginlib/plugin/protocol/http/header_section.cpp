/*
 * Parses header lines from a BufferedReader into a map of names to value lists. ReadHeaderSection
 * takes lines through ReadLine and peeks one byte ahead to gather continuation lines into the
 * field. Only then does it split the field at the first colon and pass the name through
 * CanonicalHeaderKey, which IsTokenByte gates. Trim and IsBlank strip only blanks and tabs.
 */
#include "pluginlib/plugin/protocol/http/header_section.h"

namespace perfplugin::http {
namespace {

// The HTTP token characters: ASCII letters, digits and the fifteen symbols listed below.
bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
  }
  return false;
}

// Only blanks and tabs: a carriage return left inside a line is data.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A failed peek, such as at the end of input, answers false, so the following ReadLine is the call
// that reports the error.
bool NextStartsWithBlank(BufferedReader& r) {
  BufferedReader::Slice p = r.Peek(1);
  return p.err == nullptr && IsBlank(p.data[0]);
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : name) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (!upper && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    // Only a hyphen raises the next letter, so "x_under-score" gives "X_under-Score".
    upper = c == '-';
  }
  return out;
}

Error ReadHeaderSection(BufferedReader& r, protocol::Headers& fields) {
  std::string line;
  if (NextStartsWithBlank(r)) {
    if (Error err = ReadLine(r, line)) return err;
    return NewError("malformed MIME header initial line: " + line);
  }
  std::string field, more;
  for (;;) {
    if (Error err = ReadLine(r, line)) return err;
    if (line.empty()) return nullptr;
    if (line.find(':') == std::string::npos) {
      return NewError("malformed MIME header line: " + line);
    }
    field.assign(Trim(line));
    while (NextStartsWithBlank(r)) {
      // The continuation's leading blanks go with the trim.
      if (Error err = ReadLine(r, more)) return err;
      field += ' ';
      field += Trim(more);
    }
    std::size_t colon = field.find(':');
    std::size_t end = colon;
    while (end > 0 && field[end - 1] == ' ') --end;
    std::string key = CanonicalHeaderKey(std::string_view(field).substr(0, end));
    if (key.empty()) continue;
    std::size_t v = colon + 1;
    while (v < field.size() && IsBlank(field[v])) ++v;
    fields[key].push_back(field.substr(v));
  }
}

}  // namespace perfplugin::http
