/*
 * Windows versions of the test support helpers: set or clear variables in this process's
 * environment, and run a program as a child process with a quoted command line, an edited
 * environment and redirected stdin and stdout. RunProgram makes pipes, starts the child, writes
 * the input from a separate thread while this thread collects stdout, then waits for the exit
 * code. When stdin comes from a file, it also reports the file offset the child reached.
 */
#include <windows.h>

#include <thread>

#include "pluginlib/clar/os_args.h"
#include "pluginlib/textutil/utf16.h"
#include "tests/support/support.h"

namespace perfplugin::testsupport {
namespace {

using textutil::Narrow;
using textutil::Widen;

// Our environment with the options' changes, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const RunOptions& o) {
  // The map sorts keys by code unit and merges duplicate names, keeping the last value.
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring_view kv(p);
    // Entries such as "=C:=C:\dir" begin with "=".
    const std::size_t eq = kv.find(L'=', 1);
    if (eq != std::wstring_view::npos) vars[std::wstring(kv.substr(0, eq))] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  // Unsets run before overrides, so a name in both lists ends up set.
  for (const std::string& u : o.unset_env) vars.erase(Widen(u));
  for (const auto& [k, v] : o.env) vars[Widen(k)] = Widen(v);
  std::wstring out;
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  // The block ends with an extra null, e.g. "A=1\0B=2\0\0".
  out += L'\0';
  return out;
}

}  // namespace

void SetEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(const std::string& name) { SetEnvironmentVariableW(Widen(name).c_str(), nullptr); }

Outcome RunProgram(const std::string& exe, const std::string& input, const RunOptions& o) {
  Outcome res;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return res;
  // Only the write end is inherited by the child.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // The child then writes into a pipe that has no reader.
  if (o.stdout_unread) {
    CloseHandle(out_read);
    out_read = nullptr;
  }
  if (o.stdin_file.empty()) {
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return res;
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  } else {
    in_read = CreateFileW(o.stdin_file.wstring().c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::string utf8_line;
  clar::QuoteArgument(utf8_line, o.argv0.value_or(exe));
  for (const std::string& a : o.args) {
    utf8_line += ' ';
    clar::QuoteArgument(utf8_line, a);
  }
  std::wstring line = Widen(utf8_line);
  std::wstring env = EnvironmentBlock(o);
  std::wstring cwd = o.cwd.wstring();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = o.no_stdin ? nullptr : in_read;
  si.hStdOutput = o.no_stdout ? nullptr : out_write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(Widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, env.data(),
                                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The parent's copy of the write end must be closed, or ReadFile would never see end-of-file.
  CloseHandle(out_write);
  if (o.stdin_file.empty()) CloseHandle(in_read);
  if (!started) {
    if (out_read != nullptr) CloseHandle(out_read);
    if (in_write != nullptr) CloseHandle(in_write);
    if (!o.stdin_file.empty()) CloseHandle(in_read);
    return res;
  }
  CloseHandle(pi.hThread);

  std::thread feeder;
  if (in_write != nullptr) {
    // Writing on another thread avoids a deadlock where the child blocks on a full stdout pipe
    // while the parent blocks on stdin.
    feeder = std::thread([in_write, &input] {
      std::size_t done = 0;
      while (done < input.size()) {
        DWORD n = 0;
        if (!WriteFile(in_write, input.data() + done, static_cast<DWORD>(input.size() - done), &n,
                       nullptr) ||
            n == 0)
          break;
        done += n;
      }
      // Closing the write end gives the child end-of-file on stdin.
      CloseHandle(in_write);
    });
  }
  char buf[65536];
  while (out_read != nullptr) {
    DWORD n = 0;
    // A zero-byte read or a failure means every write end is closed.
    if (!ReadFile(out_read, buf, sizeof buf, &n, nullptr) || n == 0) break;
    res.out.append(buf, n);
  }
  if (out_read != nullptr) CloseHandle(out_read);
  if (feeder.joinable()) feeder.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  // Large NTSTATUS-style codes such as 0xC0000005 become negative.
  if (GetExitCodeProcess(pi.hProcess, &code)) res.exit_code = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  if (!o.stdin_file.empty()) {
    LARGE_INTEGER zero{}, at{};
    // The inherited handle shares its file position with the child, so a zero move from the
    // current position returns how far the child read.
    if (SetFilePointerEx(in_read, zero, &at, FILE_CURRENT)) res.stdin_consumed = at.QuadPart;
    CloseHandle(in_read);
  }
  return res;
}

}  // namespace perfplugin::testsupport
