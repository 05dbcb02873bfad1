/*
 * Implements osfile on Windows over file handles, converting paths between UTF-8 and UTF-16 with
 * textutil. OpenShared opens an existing file for reading while letting others read, write and
 * delete it. FileReader owns the handle until Close or destruction. ReadWholeFile reads in 64 KiB
 * chunks sized by NextReadLength. It stops when ReadFile returns zero bytes, fails, or the text
 * passes the limit by one byte.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "pluginlib/osfile/osfile.h"
#include "pluginlib/osfile/osfile_internal.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::osfile {
namespace {

// Reads an open file; closing it closes the file.
class FileReader final : public stream::ReadCloser {
 public:
  FileReader(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  stream::ReadResult Read(char* buf, std::size_t len) override {
    // INVALID_HANDLE_VALUE marks a closed reader, so Read never passes a closed handle to
    // ReadFile.
    if (h_ == INVALID_HANDLE_VALUE) return {0, NewError("read " + path_ + ": file already closed")};
    return stream::HandleReader(h_).Read(buf, len);
  }

  Error Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return NewError("close " + path_ + ": file already closed");
    HANDLE h = h_;
    // The field is cleared before CloseHandle, so a failed close is not retried and later calls
    // see the reader as closed.
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return stream::LastError("close " + path_);
    return nullptr;
  }

 private:
  HANDLE h_;
  const std::string path_;
};

}  // namespace

std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(textutil::Widen(utf8));
}

std::string FromPath(const std::filesystem::path& path) { return textutil::Narrow(path.native()); }

static HANDLE OpenShared(const std::string& path) {
  // OPEN_EXISTING never creates a file. The share flags let another process write to, rename or
  // delete the file while it is open.
  return CreateFileW(textutil::Widen(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result<std::unique_ptr<stream::ReadCloser>> OpenForReading(const std::string& path) {
  HANDLE h = OpenShared(path);
  if (h == INVALID_HANDLE_VALUE) return stream::LastError("open " + path);
  return std::unique_ptr<stream::ReadCloser>(std::make_unique<FileReader>(h, path));
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_length) {
  HANDLE h = OpenShared(path);
  if (h == INVALID_HANDLE_VALUE) return stream::LastError("open " + path);
  std::string data;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    // The size is used only to reserve space, capped at max_length + 1. A failed query or a size
    // of zero leaves the string to grow as it reads.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size.QuadPart, max_length) + 1));
  }
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    const DWORD want =
        static_cast<DWORD>(internal::NextReadLength(data.size(), max_length, sizeof buf));
    if (!ReadFile(h, buf, want, &n, nullptr)) {
      // The error is built from the failed read before CloseHandle runs.
      Error err = stream::LastError("read " + path);
      CloseHandle(h);
      return err;
    }
    // A successful read of zero bytes is end of file.
    if (n == 0) break;
    data.append(buf, n);
    if (data.size() > max_length) {
      CloseHandle(h);
      return internal::TooLong(path, data.size(), max_length);
    }
  }
  CloseHandle(h);
  return data;
}

}  // namespace perfplugin::osfile
