/*
 * Splits Windows command lines into UTF-8 arguments by the C runtime's rules, and quotes single
 * arguments so that splitting gives them back unchanged.
 */
#include "pluginlib/clar/os_args.h"

namespace perfplugin::clar {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // The program: no escapes; a quotation mark toggles quoting.
  std::string program;
  // The program ends only at a blank outside quotes; a line that starts with a blank gives an
  // empty program name.
  for (bool quoted = false; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Blanks at the end of the line add no empty argument; only a quoted "" does.
    if (i >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          // Three backslashes before a mark give one backslash and a literal mark, which is
          // consumed here. Two give one backslash, and the mark is left for the next pass to
          // toggle quoting.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, a doubled mark is one literal mark and quoting stays on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
}

void QuoteArgument(std::string& line, std::string_view arg) {
  // An empty argument must be quoted, or the split would drop it.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') ++backslashes, ++i;
    if (i == arg.size()) {
      line.append(backslashes * 2, '\\');  // the closing quote stays a quote
      break;
    }
    // Backslashes before a mark are doubled, plus one more to escape the mark: \" becomes \\\",
    // which splits back to \".
    line.append(arg[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    line += arg[i];
  }
  line += '"';
}

}  // namespace perfplugin::clar
