// A logger for collector tests whose lines land in a text, with the log
// clock fixed and the source line numbers masked, so tests compare whole
// lines as written.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::dal::win::testing {

class CapturedLog {
 public:
  CapturedLog()
      : out_(std::make_shared<stream::StringWriter>()),
        logger_(std::make_shared<logging::loggerImpl>(
            std::make_shared<logging::lineWriter>(out_),
            logging::Config{logging::kDebug, 0, 0, ""}, nullptr)) {}

  std::shared_ptr<logging::Logger> logger() const { return logger_; }

  // Every line written, without its line feed, the source line number of
  // the call replaced by "N" ("memory_dal.cpp:N:").
  std::vector<std::string> Lines() const {
    static const std::regex kLineNumber(R"(^(\S+ \S+ [^:]+):[0-9]+:)");
    std::vector<std::string> lines;
    std::string text = out_->str();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl - start);
      lines.push_back(std::regex_replace(line, kLineNumber, "$1:N:"));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return lines;
  }

 private:
  logging::testing::FixedClock clock_;  // 2024/03/05 14:07:09 UTC
  std::shared_ptr<stream::StringWriter> out_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace perfplugin::dal::win::testing
