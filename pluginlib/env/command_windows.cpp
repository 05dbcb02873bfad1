#include <windows.h>

#include "pluginlib/clar/os_args.h"
#include "pluginlib/env/env_internal.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::env {
namespace {

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// The null device, inheritable, for the child's standard input or error.
HANDLE OpenNull(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `line` with the three standard handles and no other handle
// inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a child started at the
// same time by another thread never holds this child's pipe.
bool Start(std::wstring& line, HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION* pi) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return false;
  HANDLE inherit[] = {in, out, err};
  bool ok = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                      sizeof inherit, nullptr, nullptr);
  if (ok) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs;
    ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                        &si.StartupInfo, pi);
  }
  const DWORD e = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  SetLastError(e);
  return ok;
}

}  // namespace

CommandOutput RunCommand(const std::string& command, const std::vector<std::string>& args) {
  CommandOutput out;
  auto start_error = [&] {
    out.err = stream::LastError("exec " + command);
    return std::move(out);
  };

  std::string utf8_line;
  clar::QuoteArgument(utf8_line, command);
  for (const std::string& a : args) {
    utf8_line += ' ';
    clar::QuoteArgument(utf8_line, a);
  }
  std::wstring line = textutil::Widen(utf8_line);

  Handle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), nullptr, 0)) return start_error();
  if (!SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return start_error();
  Handle null_in(OpenNull(GENERIC_READ));
  if (null_in.get() == INVALID_HANDLE_VALUE) return start_error();
  Handle null_err(OpenNull(GENERIC_WRITE));
  if (null_err.get() == INVALID_HANDLE_VALUE) return start_error();

  PROCESS_INFORMATION pi{};
  if (!Start(line, null_in.get(), write_end.get(), null_err.get(), &pi)) return start_error();
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Only the child holds the write end now, so the read sees the end of the
  // output when the child (and any program it left running) closes it.
  write_end.Reset();

  Error read_err;
  char buf[16 * 1024];
  for (;;) {
    stream::ReadResult r = stream::HandleReader(read_end.get()).Read(buf, sizeof buf);
    out.output.append(buf, r.n);
    if (r.err == stream::ErrEOF()) break;
    if (r.err) {
      read_err = r.err;
      break;
    }
  }
  // Closing first lets a child still writing after a read failure end.
  read_end.Reset();
  Error wait_err;
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    wait_err = stream::LastError("wait");
  } else if (!GetExitCodeProcess(process.get(), &code)) {
    wait_err = stream::LastError("wait");
  } else if (code != 0) {
    wait_err = fmtverbs::Errorf("exit status %d", code);
  }
  out.err = read_err ? read_err : wait_err;
  return out;
}

}  // namespace perfplugin::env
