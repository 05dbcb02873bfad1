// The line-oriented text parser.
//
// A Parser reads a text of lines from a closable byte stream and turns every
// line into a list of values (a Line), split in one of three modes. Every
// handled line is kept in input order in Data::Lines; a line with values is
// also filed in Data::Map under the value at position Config::KeyField, a
// later line replacing an earlier one filed under the same key.
//
// Lines are cut at line feeds; a carriage return directly before a line feed
// is dropped with it. A line may take at most 65,536 bytes with its line end
// (65,535 for a last line without a line feed); a longer line ends the input
// as its end does, and so does a read failure. Values are trimmed of Unicode
// white space and empty values are dropped.
//
// Parsers hold no shared state: every GetParser call builds a new parser,
// every Parse call a new line reader, and a parse runs on the calling thread.
// One parser may be used from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::procParser {

// How a line is split into values.
using Mode = std::int32_t;

// 10: the line is split at ":" and every piece at " "; all values in order.
inline constexpr Mode kModeKeyValue = 10;
// 20: the line is split at " "; runs of blanks act as one separator, a tab
// inside a value is no separator.
inline constexpr Mode kModeTabular = 20;
// 30: the line is split at Config::Separator.
inline constexpr Mode kModeSeparator = 30;

// The settings of one parse.
struct Config {
  // One of the three modes above. Any other mode fails the parse at the
  // first line that has to be handled.
  Mode ParserMode = 0;
  // Skip lines of length 0. A line of blanks is not empty and is handled.
  bool IgnoreNewLine = false;
  // Position (from 0) of the value that files a line in Data::Map.
  std::int32_t KeyField = 0;
  // The separator of kModeSeparator; an empty separator cuts between every
  // two characters.
  std::string Separator;
};

// One handled line: its values in order (possibly none).
struct Line {
  std::vector<std::string> Values;

  bool operator==(const Line&) const = default;
};

// The result of a parse.
struct Data {
  // Every handled line in input order; empty when no line was handled.
  std::vector<Line> Lines;
  // The lines with values, by the value at Config::KeyField; a later line
  // replaces an earlier one with the same key.
  std::map<std::string, Line> Map;
};

class Parser {
 public:
  virtual ~Parser() = default;

  // Parse()
  //
  // Reads `reader` to its end and returns the lines. Never closes `reader`;
  // it is used only during the call.
  //
  // Fails, returning no data, with:
  //   - the coded error "Index out of range" (no inner error) at the first
  //     line with values that has no value at position cfg.KeyField;
  //   - the plain error "unknown parser mode <mode>" at the first line to be
  //     handled when cfg.ParserMode is none of the three modes (an input
  //     with no such line parses to empty data).
  // Read failures and overlong lines are no errors: they end the input.
  [[nodiscard]] virtual Result<Data> Parse(const Config& cfg, stream::ReadCloser& reader) = 0;
};

// ParserFactoryImpl
//
// Stateless. GetParser builds a new parser with the three line handlers and
// the line reader of this module.
class ParserFactoryImpl {
 public:
  std::unique_ptr<Parser> GetParser() const;
};

}  // namespace perfplugin::procParser
