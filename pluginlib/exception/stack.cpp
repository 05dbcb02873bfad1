#include "pluginlib/exception/stack.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <unwind.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace perfplugin::exception {
namespace {

// Room for the capture machinery's own frames above the kept ones.
constexpr std::size_t kSlack = 16;

struct UnwindState {
  std::uintptr_t* pcs;
  std::size_t count;
  std::size_t max;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* ctx, void* arg) {
  auto* st = static_cast<UnwindState*>(arg);
  if (st->count >= st->max) return _URC_END_OF_STACK;
  std::uintptr_t pc = _Unwind_GetIP(ctx);
  if (pc == 0) return _URC_END_OF_STACK;
  st->pcs[st->count++] = pc;
  return _URC_NO_REASON;
}

// Read on first print, once per run; libbacktrace keeps the file's name and
// its state for the run.
const std::optional<SymbolImage>& Image() {
  static const std::optional<SymbolImage> image = FindSymbolImage();
  return image;
}

backtrace_state* SymbolState() {
  static backtrace_state* const state =
      Image() ? backtrace_create_state(Image()->file.empty() ? nullptr : Image()->file.c_str(),
                                       /*threaded=*/1, nullptr, nullptr)
              : nullptr;
  return state;
}

struct FrameInfo {
  bool found = false;
  int levels = 0;  // inline levels seen; more than one means inlined code
  std::string function;
  std::string file;
  int line = 0;
};

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

int OnPcInfo(void* data, std::uintptr_t, const char* file, int line,
             const char* function) {
  auto* info = static_cast<FrameInfo*>(data);
  if (function == nullptr) return 0;
  // The innermost level holds the call itself; the outer ones only tell
  // whether it was inlined.
  if (info->levels++ == 0) {
    info->found = true;
    info->function = Demangle(function);
    info->file = file ? file : "";
    info->line = line;
  }
  return 0;
}

void OnSymInfo(void* data, std::uintptr_t, const char* symname, std::uintptr_t,
               std::uintptr_t) {
  if (symname != nullptr) *static_cast<std::string*>(data) = Demangle(symname);
}

void IgnoreError(void*, const char*, int) {}

}  // namespace

Stack Stack::Capture(std::uintptr_t first, std::size_t skip) {
  std::uintptr_t buf[kMaxFrames + kSlack];
  UnwindState st{buf, 0, kMaxFrames + kSlack};
  _Unwind_Backtrace(CollectFrame, &st);

  std::size_t start = 0;
  while (start < st.count && start < kSlack && buf[start] != first) ++start;
  if (start == st.count || start == kSlack) start = std::min(skip + 1, st.count);
  std::size_t end = std::min(st.count, start + kMaxFrames);
  return Stack(std::vector<std::uintptr_t>(buf + start, buf + end));
}

void Stack::Format(std::string& out, bool all) const {
  for (std::uintptr_t pc : pcs_) {
    FormatFrame(out, pc);
    if (!all) break;
  }
}

std::optional<std::uintptr_t> FileAddress(const SymbolImage& image, std::uintptr_t address) {
  if (address - image.begin >= image.size) return std::nullopt;
  return address - image.shift;
}

void FormatFrame(std::string& out, std::uintptr_t return_address) {
  FrameInfo info;
  backtrace_state* state = SymbolState();
  // One byte back: the call instruction, so the line is the call's line.
  std::optional<std::uintptr_t> call;
  if (state != nullptr) call = FileAddress(*Image(), return_address - 1);
  if (call) {
    backtrace_pcinfo(state, *call, OnPcInfo, IgnoreError, &info);
    // Debug information names a member function without its class; the
    // symbol table has the qualified name of the function that holds the
    // address, which is the right one unless the call was inlined.
    if (info.found && info.levels == 1) {
      std::string qualified;
      backtrace_syminfo(state, *call, OnSymInfo, IgnoreError, &qualified);
      if (!qualified.empty()) info.function = std::move(qualified);
    }
  }
  if (!info.found) {
    out += "\t\tunknown:0\n";
    return;
  }
  out += "\t\t";
  out += info.function;
  out += "\n\t";
  out += info.file;
  out += ':';
  out += std::to_string(info.line);
  out += '\n';
}

}  // namespace perfplugin::exception
