/*
 * Parses line-oriented text into Data. simpleParser::Parse takes a mode handler and a line reader
 * from its dependencies, reads lines until the end-of-file error, can skip empty lines, and has
 * the handler split each line into trimmed, non-empty values. Each line goes into Data.Lines and,
 * when it has values, into Data.Map under the value at KeyField, where a later equal key replaces
 * an earlier one. procReaderScanner serves lines from one buffer of kMaxLineBytes, dropping a
 * carriage return before each line feed.
 */
#include "pluginlib/procParser/proc_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/procParser/proc_parser_internal.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::procParser {
namespace {

// Parse recognises the end by comparing an error's text with this, so any error carrying this
// exact text also ends a parse successfully.
constexpr std::string_view kEndOfFile = "End of File";

// A reader that yields nothing this many times in a row is taken as broken,
// so a faulty input cannot keep a parse spinning.
constexpr int kMaxEmptyReads = 100;

// Trims first, so a piece of only whitespace is dropped; this is how runs of separators yield no
// empty values.
void AppendPiece(std::string_view piece, std::vector<std::string>& out) {
  piece = textutil::TrimSpace(piece);
  if (!piece.empty()) out.emplace_back(piece);
}

class parserDependenciesImpl final : public ParserDependencies {
 public:
  std::unique_ptr<modeHandler> GetModeHandler(Mode mode) const override {
    return handlers_.GetModeHandler(mode);
  }
  std::unique_ptr<procReader> GetReader(const Config& cfg,
                                        stream::ReadCloser& reader) const override {
    return readers_.GetReader(cfg, reader);
  }

 private:
  modeHandlerFactoryImpl handlers_;
  procReaderFactoryImpl readers_;
};

}  // namespace

// With separator " ", "  a  b " trims to "a  b", splits into "a", "" and "b", and drops the empty
// piece, giving {"a","b"}. An empty separator cuts pieces of textutil::CharLen bytes instead.
std::vector<std::string> splitLines(std::string_view data, std::string_view seperator) {
  std::vector<std::string> out;
  data = textutil::TrimSpace(data);
  if (data.empty()) return out;
  if (seperator.empty()) {
    while (!data.empty()) {
      std::size_t n = textutil::CharLen(data);
      AppendPiece(data.substr(0, n), out);
      data.remove_prefix(n);
    }
    return out;
  }
  for (;;) {
    std::size_t at = data.find(seperator);
    AppendPiece(data.substr(0, at), out);
    if (at == std::string_view::npos) return out;
    data.remove_prefix(at + seperator.size());
  }
}

Result<std::string> getKeyValue(const std::vector<std::string>& values, std::int32_t keyIndex) {
  if (keyIndex < 0 || static_cast<std::size_t>(keyIndex) >= values.size()) {
    return exception::New("Index out of range");
  }
  return values[static_cast<std::size_t>(keyIndex)];
}

Line ModeKeyValueHandler::HandleLine(std::string_view data, const Config& /*cfg*/) const {
  Line line;
  // Splits on ":" and then on blanks, so "Name:  16 kB" gives {"Name","16","kB"}.
  for (const std::string& piece : splitLines(data, ":")) {
    for (std::string& value : splitLines(piece, " ")) line.Values.push_back(std::move(value));
  }
  return line;
}

Line ModeTabularHandler::HandleLine(std::string_view data, const Config& /*cfg*/) const {
  return Line{splitLines(data, " ")};
}

Line ModeSeparatorHandler::HandleLine(std::string_view data, const Config& cfg) const {
  return Line{splitLines(data, cfg.Separator)};
}

std::unique_ptr<modeHandler> modeHandlerFactoryImpl::GetModeHandler(Mode mode) const {
  switch (mode) {
    case kModeKeyValue: return std::make_unique<ModeKeyValueHandler>();
    case kModeTabular: return std::make_unique<ModeTabularHandler>();
    case kModeSeparator: return std::make_unique<ModeSeparatorHandler>();
    // An unknown mode gives no handler; Parse reports it only once a line needs handling, so input
    // without such lines parses to empty Data.
    default: return nullptr;
  }
}

const Error& ErrEndOfFile() {
  static const Error err = NewError(std::string(kEndOfFile));
  return err;
}

procReaderScanner::procReaderScanner(stream::ReadCloser& reader) : reader_(reader) {}

Error procReaderScanner::Close() { return reader_.Close(); }

bool procReaderScanner::Fill() {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kMaxLineBytes);
  if (start_ > 0) {
    // Moves the unconsumed bytes to the front, so the read below can use all the room after them.
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == kMaxLineBytes) {
    // A full buffer without a line feed: the line is too long, and it ends
    // the input whether or not more bytes would follow.
    input_ended_ = true;
    done_ = true;
    return false;
  }
  if (input_ended_) return false;
  // Each pass that returns no bytes and no error counts as empty; kMaxEmptyReads of them in a row
  // end the input.
  for (int empty = 0; empty < kMaxEmptyReads; ++empty) {
    stream::ReadResult res = reader_.Read(buffer_.get() + end_, kMaxLineBytes - end_);
    end_ += std::min(res.n, kMaxLineBytes - end_);
    if (res.err) input_ended_ = true;
    // True only when bytes arrived; when an error comes with bytes, input_ended_ makes the next
    // call return false.
    if (res.n > 0 || res.err) return res.n > 0;
  }
  input_ended_ = true;
  return false;
}

Result<std::string> procReaderScanner::ReadLine() {
  std::size_t searched = start_;  // the bytes before it hold no line feed
  while (!done_) {
    if (searched < end_) {
      const char* base = buffer_.get();
      if (const void* lf = std::memchr(base + searched, '\n', end_ - searched)) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        std::size_t len = at - start_;
        // Only a carriage return right before the line feed is dropped: "a\r\n" gives "a", while
        // "a\rb\n" keeps its inner one.
        if (len > 0 && base[at - 1] == '\r') --len;
        std::string line(base + start_, len);
        start_ = at + 1;
        return line;
      }
    }
    std::size_t unread = end_ - start_;
    if (!Fill()) {
      // An overlong line sets done_ in Fill and lands here, so its bytes are dropped and the end
      // is reported.
      if (done_ || end_ == start_) break;
      // The input ended inside a last line without a line feed.
      done_ = true;
      return std::string(buffer_.get() + start_, end_ - start_);
    }
    // Resumes the search after the bytes already scanned, which the compaction in Fill moved to
    // the front.
    searched = start_ + unread;
  }
  done_ = true;
  return ErrEndOfFile();
}

std::unique_ptr<procReader> procReaderFactoryImpl::GetReader(const Config& /*cfg*/,
                                                             stream::ReadCloser& reader) const {
  return std::make_unique<procReaderScanner>(reader);
}

Result<Data> simpleParser::Parse(const Config& cfg, stream::ReadCloser& reader) {
  std::unique_ptr<modeHandler> handler = dependencies_->GetModeHandler(cfg.ParserMode);
  std::unique_ptr<procReader> lines = dependencies_->GetReader(cfg, reader);
  Data data;
  for (;;) {
    Result<std::string> text = lines->ReadLine();
    if (!text.ok()) {
      if (text.error()->Error() == kEndOfFile) return data;
      return text.error();
    }
    // Empty means nothing was left once the carriage return was dropped; a line of blanks is not
    // skipped here but yields no values.
    if (cfg.IgnoreNewLine && text->empty()) continue;
    if (handler == nullptr) return fmtverbs::Errorf("unknown parser mode %d", cfg.ParserMode);
    Line line = handler->HandleLine(*text, cfg);
    if (!line.Values.empty()) {
      Result<std::string> key = getKeyValue(line.Values, cfg.KeyField);
      if (!key.ok()) return key.error();
      // The key must exist: a KeyField beyond the line's values fails the whole parse.
      data.Map.insert_or_assign(std::move(*key), line);
    }
    data.Lines.push_back(std::move(line));
  }
}

std::unique_ptr<Parser> ParserFactoryImpl::GetParser() const {
  return std::make_unique<simpleParser>(std::make_shared<const parserDependenciesImpl>());
}

}  // namespace perfplugin::procParser
