// The parts a Parser is built from: line handlers, the line reader, the
// factories that hand them out, and the splitting and key lookup rules.
// Exposed for tests and for parsers built over other parts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/procParser/proc_parser.h"

namespace perfplugin::procParser {

// The most bytes a line may take together with its line feed.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// splitLines()
//
// Trims `data` of Unicode white space (nothing left: no values), cuts it at
// every occurrence of `seperator` (an empty separator cuts between every two
// UTF-8 characters, an invalid byte counting as one character), trims every
// piece and drops the pieces left empty.
std::vector<std::string> splitLines(std::string_view data, std::string_view seperator);

// getKeyValue()
//
// values[keyIndex]; for a position below 0 or at or beyond values.size() the
// coded error "Index out of range" without inner error.
[[nodiscard]] Result<std::string> getKeyValue(const std::vector<std::string>& values,
                                              std::int32_t keyIndex);

// modeHandler
//
// Splits one line (without its line end) into values. Stateless.
class modeHandler {
 public:
  virtual ~modeHandler() = default;
  virtual Line HandleLine(std::string_view data, const Config& cfg) const = 0;
};

// Mode 10: split at ":", every piece split at " ", flattened in order.
class ModeKeyValueHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view data, const Config& cfg) const override;
};

// Mode 20: split at " ".
class ModeTabularHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view data, const Config& cfg) const override;
};

// Mode 30: split at cfg.Separator.
class ModeSeparatorHandler final : public modeHandler {
 public:
  Line HandleLine(std::string_view data, const Config& cfg) const override;
};

class modeHandlerFactory {
 public:
  virtual ~modeHandlerFactory() = default;
  // The handler of `mode`, or null for a mode that has none.
  virtual std::unique_ptr<modeHandler> GetModeHandler(Mode mode) const = 0;
};

// 10, 20 and 30 give the three handlers above; any other mode none.
class modeHandlerFactoryImpl final : public modeHandlerFactory {
 public:
  std::unique_ptr<modeHandler> GetModeHandler(Mode mode) const override;
};

// procReader
//
// Yields the lines of an input one by one.
class procReader {
 public:
  virtual ~procReader() = default;
  // Closes the input and returns the result of that.
  [[nodiscard]] virtual Error Close() = 0;
  // The next line without its line end. At the end of the input, after an
  // overlong line and after a read failure: the plain error "End of File"
  // (and from then on at every call).
  [[nodiscard]] virtual Result<std::string> ReadLine() = 0;
};

// The error ReadLine reports at the end of the input: text "End of File".
const Error& ErrEndOfFile();

// procReaderScanner
//
// The line reader over a byte stream, reading through a buffer of at most
// kMaxLineBytes bytes. `reader` must outlive it and is closed only by Close.
class procReaderScanner final : public procReader {
 public:
  explicit procReaderScanner(stream::ReadCloser& reader);

  Error Close() override;
  Result<std::string> ReadLine() override;

 private:
  // Reads more input behind the bytes not yet returned. False when the
  // input has ended (end, failure, or a full buffer without a line feed).
  bool Fill();

  // The line scanner over the input: buffer_[start_, end_) is read but not
  // yet returned.
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool input_ended_ = false;  // no more bytes will be read
  bool done_ = false;         // every line has been returned
  stream::ReadCloser& reader_;
};

class procReaderFactory {
 public:
  virtual ~procReaderFactory() = default;
  // A new line reader over `reader`.
  virtual std::unique_ptr<procReader> GetReader(const Config& cfg,
                                                stream::ReadCloser& reader) const = 0;
};

// A procReaderScanner over `reader`; the settings play no part in reading.
class procReaderFactoryImpl final : public procReaderFactory {
 public:
  std::unique_ptr<procReader> GetReader(const Config& cfg,
                                        stream::ReadCloser& reader) const override;
};

// ParserDependencies
//
// What a simpleParser takes its handler and line reader from.
class ParserDependencies : public modeHandlerFactory, public procReaderFactory {};

// simpleParser
//
// The Parser: one handler per parse, one line reader per parse, both from
// `dependencies`.
class simpleParser final : public Parser {
 public:
  explicit simpleParser(std::shared_ptr<const ParserDependencies> dependencies)
      : dependencies_(std::move(dependencies)) {}

  Result<Data> Parse(const Config& cfg, stream::ReadCloser& reader) override;

 private:
  std::shared_ptr<const ParserDependencies> dependencies_;
};

}  // namespace perfplugin::procParser
