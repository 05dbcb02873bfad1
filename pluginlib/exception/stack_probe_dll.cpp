// A DLL for the stack tests (Windows build only): the program's code in an
// image that the loader may put elsewhere than the base its file was linked
// for, as Windows does with every relocatable image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pluginlib/exception/exception.h"
#include "pluginlib/exception/stack.h"

namespace {

// `text` and a null into `out`, when they fit in `room` bytes.
bool CopyOut(const std::string& text, char* out, std::size_t room) {
  if (out == nullptr || text.size() >= room) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

// Makes a coded error here and writes its full report into `report` and the
// place of the exception::New call ("<source path>:<line>") into `site`.
// False when either does not fit.
extern "C" __declspec(dllexport) bool StackProbeReport(char* report, std::size_t report_room,
                                                       char* site, std::size_t site_room) {
  const int line = __LINE__ + 1;
  const auto err = perfplugin::exception::New("ErrStackProbe");
  std::string text;
  err->Format(text, 'v', /*plus=*/true);
  return CopyOut(text, report, report_room) &&
         CopyOut(std::string(__FILE__) + ":" + std::to_string(line), site, site_room);
}

// The text this image prints for a frame with the return address `address`.
extern "C" __declspec(dllexport) bool StackProbeFrame(std::uintptr_t address, char* out,
                                                      std::size_t room) {
  std::string text;
  perfplugin::exception::FormatFrame(text, address);
  return CopyOut(text, out, room);
}
