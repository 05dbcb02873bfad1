// The standard-stream providers: the process's standard input as the
// request stream and its standard output as the response stream.
//
// Both streams are made once per process and shared: every call hands out
// the same object. They stay open for the whole run; nobody closes them.
// Bytes pass unchanged on both platforms: on Windows the streams are the
// standard handles themselves (GetStdHandle), with no text mode of the C
// runtime between, and a standard handle the process was started without
// reads as an empty input and takes writes without keeping them.
#pragma once

#include <memory>

#include "pluginlib/stream/stream.h"

namespace perfplugin::pluginUtils {

// StandardIOReaderImpl
//
// Stateless.
class StandardIOReaderImpl {
 public:
  // The process's standard input (file descriptor 0; on Windows the
  // standard input handle at the time of each read), unbuffered; the same
  // reader on every call, from any instance.
  std::shared_ptr<stream::Reader> GetReader() const;
};

// StandardIOWriterImpl
//
// Stateless.
class StandardIOWriterImpl {
 public:
  // The process's standard output (file descriptor 1; on Windows the
  // standard output handle), unbuffered: each write goes straight to the
  // descriptor, so nothing needs flushing. The
  // same writer on every call, from any instance.
  std::shared_ptr<stream::Writer> GetWriter() const;
};

}  // namespace perfplugin::pluginUtils
