// Call-stack capture and frame printing for coded errors (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace perfplugin::exception {

// The most return addresses one value keeps.
inline constexpr std::size_t kMaxFrames = 32;

// Return addresses of active calls, innermost first.
class Stack {
 public:
  // Captures up to kMaxFrames return addresses of the calling thread,
  // starting with `first`, a return address found on the current stack (the
  // frames inside the capture machinery are dropped). When `first` is not on
  // the stack, starts `skip` frames above the capture's own caller.
  static Stack Capture(std::uintptr_t first, std::size_t skip);

  explicit Stack(std::vector<std::uintptr_t> pcs) : pcs_(std::move(pcs)) {}

  const std::vector<std::uintptr_t>& pcs() const { return pcs_; }

  // Appends the first frame's text, or with `all` every frame's.
  void Format(std::string& out, bool all) const;

 private:
  std::vector<std::uintptr_t> pcs_;
};

// Appends the two-line text of one frame (or "\t\tunknown:0\n").
void FormatFrame(std::string& out, std::uintptr_t return_address);

// The file whose debug information names the frames: empty where the symbol
// reader finds the running executable itself (Linux); on Windows the
// executable's own path, which it cannot find alone.
std::string SymbolFile();

}  // namespace perfplugin::exception
