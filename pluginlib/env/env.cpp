/*
 * Implements Env by passing work to the platform's RunCommand, ExeDir and osfile::OpenForReading.
 * Every command output and directory listing is built completely in memory first, then returned
 * behind a MemoryReader, so reading it never touches the child or the directories again.
 * GetDirectoryFileCount formats one path per row from the value lists and appends each path's
 * entry count from getFileCount. envImpl has no fields, and FactoryEnvImpl creates a new one on
 * every call.
 */
#include "pluginlib/env/env.h"

#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "pluginlib/env/env_internal.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::env {
namespace {

// Reads text held in memory; closing it does nothing.
class MemoryReader final : public stream::ReadCloser {
 public:
  explicit MemoryReader(std::string text) : reader_(std::move(text)) {}
  // Reading goes through the StringReader, which ends when the held text is used up.
  stream::ReadResult Read(char* buf, std::size_t len) override { return reader_.Read(buf, len); }
  Error Close() override { return nullptr; }

 private:
  stream::StringReader reader_;
};

// One line of GetDirectoryFileCount.
void AppendRow(std::string& text, const std::string& path,
               std::span<const std::string_view> values) {
  // A row is the path, then each value followed by a blank, then the count, with no blank before
  // the newline.
  text += path;
  text += ' ';
  for (std::string_view v : values) {
    text += v;
    text += ' ';
  }
  // The count is taken while the row is built, so an unreadable or missing directory gives 0 and
  // no error.
  text += std::to_string(getFileCount(path));
  text += '\n';
}

class envImpl final : public Env {
 public:
  Result<std::string> ExecuteBash(const std::string& cmd) const override {
    CommandOutput run = RunCommand("bash", {"-c", cmd});
    // On any failure the captured output is dropped; only the error is returned.
    if (run.err) return run.err;
    return std::string(textutil::TrimSpace(run.output));
  }

  ReaderWithError GetCommandReader(const std::string& command,
                                   const std::vector<std::string>& arg) const override {
    CommandOutput run = RunCommand(command, arg);
    // Unlike ExecuteBash, this returns the captured output together with the error, even when the
    // run failed.
    return {std::make_unique<MemoryReader>(std::move(run.output)), std::move(run.err)};
  }

  Result<std::unique_ptr<stream::ReadCloser>> GetDirectoryFileCount(
      const std::string& dirPathExpr,
      const std::vector<std::vector<std::string>>& args) const override {
    std::string text;
    if (args.empty()) {
      // With no lists, dirPathExpr is never passed to the formatter, so any format verb in it
      // stays literal.
      AppendRow(text, dirPathExpr, {});
      return std::unique_ptr<stream::ReadCloser>(std::make_unique<MemoryReader>(std::move(text)));
    }
    // The first list fixes the number of rows. Extra values in later lists are ignored, while a
    // shorter later list is rejected before any row is built.
    const std::size_t rows = args[0].size();
    for (std::size_t k = 1; k < args.size(); ++k) {
      if (args[k].size() < rows) {
        // k + 1 numbers the lists from one, so the second list is reported as "list 2".
        return fmtverbs::Errorf("list %d holds %d values, fewer than the %d of the first list",
                                k + 1, args[k].size(), rows);
      }
    }
    // values is sized once and overwritten for each row. The same views serve as format arguments
    // and as the row's text columns.
    std::vector<std::string_view> values(args.size());
    std::vector<fmtverbs::Arg> format_args;
    format_args.reserve(args.size());
    for (std::size_t i = 0; i < rows; ++i) {
      format_args.clear();
      for (std::size_t k = 0; k < args.size(); ++k) {
        values[k] = args[k][i];
        format_args.emplace_back(values[k]);
      }
      // Example: "/d/%s/%s" with the lists {"a"} and {"b", "c"} gives one row, whose path is
      // "/d/a/b" and whose values are "a" and "b".
      AppendRow(text, fmtverbs::Format(dirPathExpr, format_args), values);
    }
    return std::unique_ptr<stream::ReadCloser>(std::make_unique<MemoryReader>(std::move(text)));
  }

  Result<std::string> GetExeDir() const override { return ExeDir(); }

  Result<std::unique_ptr<stream::ReadCloser>> GetFileReader(
      const std::string& filePath) const override {
    return osfile::OpenForReading(filePath);
  }
};

}  // namespace

long getFileCount(const std::string& dirPath) {
  std::error_code ec;
  std::filesystem::directory_iterator it(osfile::ToPath(dirPath), ec);
  long count = 0;
  // increment(ec) sets ec on failure, which ends the loop. Any error, at opening or part-way
  // through, makes the result 0 rather than a partial count.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  return ec ? 0 : count;
}

Error ExeDirError(Error inner) { return exception::New(kErrUnableToGetExeDirectory, std::move(inner)); }

std::unique_ptr<Env> FactoryEnvImpl::GetEnv() const { return std::make_unique<envImpl>(); }

}  // namespace perfplugin::env
