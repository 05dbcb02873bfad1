// The Win32 calls outside WMI, answered on Linux.
//
//   GlobalMemoryStatus  /proc/meminfo: MemTotal and MemAvailable in bytes,
//                       the load 100 × (1 − available/total), rounded.
//   EnablePrivilege     succeeds for the privilege names the platform
//                       knows and changes nothing; fails for other names.
//   ProcessOwner        the account name of the process's real user id
//                       (/proc/<pid>/status, read below one descriptor of
//                       /proc: file_dir.h) in the local account file
//                       /etc/passwd, read once for the object's lifetime (one
//                       run); fails for a process that has gone or an id
//                       without an account there.
//
// The account file is read directly, not through the C library's name
// services: the executable is linked statically, and a statically linked
// program cannot load those services' modules safely (they crash it for an
// id the local file lacks).
//
// Thread-safe: the account cache has a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/procfs/file_dir.h"
#include "platform/procfs/wmi_class.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::platform::procfs {

// The account name of a user id, or nullopt when the id has none.
using AccountLookup = std::function<std::optional<std::string>(std::uint32_t uid)>;

// ParsePasswd()
//
// The account names of a passwd text by user id ("name:x:uid:gid:..."): the
// first line of an id wins, as the C library's file lookup does; lines that
// are not of that form (comments, "+"/"-" compatibility entries, an id that
// is not a decimal number within 32 bits) are passed over.
std::map<std::uint32_t, std::string> ParsePasswd(std::string_view text);

// ParseRealUid()
//
// The real user id of a /proc/<pid>/status text (the first number of its
// "Uid:" line), or nullopt.
std::optional<std::uint32_t> ParseRealUid(std::string_view status);

class Calls final : public sysinfo::common::SystemCalls {
 public:
  // `files` must outlive the object. Without `lookup`, account names come
  // from the account file below the files' root.
  explicit Calls(const Files& files, AccountLookup lookup = nullptr);

  Result<sysinfo::common::MemoryStatus> GlobalMemoryStatus() override;
  Error EnablePrivilege(std::string_view name) override;
  Result<std::string> ProcessOwner(std::uint32_t pid) override;

 private:
  const Files& files_;
  AccountLookup lookup_;
  std::mutex mu_;
  // guarded by mu_: names by user id, as looked up, and the account file
  // once read.
  std::map<std::uint32_t, std::optional<std::string>> accounts_;
  std::optional<std::map<std::uint32_t, std::string>> passwd_;
  std::once_flag proc_once_;
  std::unique_ptr<FileDir> proc_;  // opened on the first owner asked
};

}  // namespace perfplugin::platform::procfs
