// Call-stack capture and frame printing for coded errors (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The image whose debug information names the frames, as this run loaded it.
struct SymbolImage {
  // The file the symbol reader opens: empty where the reader finds the
  // running executable itself (Linux); on Windows the path of the image that
  // holds this code, which it cannot find alone.
  std::string file;
  // The loaded image's addresses, [begin, begin + size): a frame outside it
  // belongs to another image (a system DLL) and is not named from this file.
  std::uintptr_t begin = 0;
  std::uintptr_t size = UINTPTR_MAX;
  // Where the image was loaded less the base its file was linked for
  // (modulo 2^N): the symbol reader knows the code by the file's addresses.
  std::uintptr_t shift = 0;
};

// This run's image (one source per platform); nullopt when it cannot be made
// out, and then no frame is named. Linux: the whole address space, unshifted
// (the reader finds each object's load address itself).
std::optional<SymbolImage> FindSymbolImage();

// The address `image`'s file knows the code at run-time `address` by, or
// nullopt when `address` lies outside the loaded image.
std::optional<std::uintptr_t> FileAddress(const SymbolImage& image, std::uintptr_t address);

}  // namespace perfplugin::exception
