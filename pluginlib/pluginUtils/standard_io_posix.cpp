/*
 * Each getter builds its stream over descriptor 0 or 1 once, in a function-local static, and
 * returns that same shared pointer to every caller.
 */
#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::pluginUtils {

std::shared_ptr<stream::Reader> StandardIOReaderImpl::GetReader() const {
  static const auto stdinReader = std::make_shared<stream::FdReader>(0);
  return stdinReader;
}

std::shared_ptr<stream::Writer> StandardIOWriterImpl::GetWriter() const {
  static const auto stdoutWriter = std::make_shared<stream::FdWriter>(1);
  return stdoutWriter;
}

}  // namespace perfplugin::pluginUtils
