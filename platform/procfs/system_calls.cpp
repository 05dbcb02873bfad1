/*
 * Answers the platform's system calls outside WMI from /proc text and the local account file.
 * ParsePasswd and ParseRealUid turn raw text into user ids and names. Calls::ProcessOwner reads a
 * process's status below a /proc directory opened once, takes its real user id and maps it to a
 * name through the accounts_ cache guarded by mu_. The default lookup parses /etc/passwd on first
 * use into passwd_, and ProcessOwner calls it only while holding mu_. GlobalMemoryStatus parses
 * /proc/meminfo, and EnablePrivilege only checks a name against a fixed list.
 */
#include "platform/procfs/system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/procfs/memory_parse.h"
#include "platform/procfs/text_lines.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs {

namespace {

// The privilege names the platform defines.
constexpr std::array<std::string_view, 36> kPrivileges = {
    "SeAssignPrimaryTokenPrivilege", "SeAuditPrivilege",
    "SeBackupPrivilege",             "SeChangeNotifyPrivilege",
    "SeCreateGlobalPrivilege",       "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",    "SeCreateSymbolicLinkPrivilege",
    "SeCreateTokenPrivilege",        "SeDebugPrivilege",
    "SeDelegateSessionUserImpersonatePrivilege", "SeEnableDelegationPrivilege",
    "SeImpersonatePrivilege",        "SeIncreaseBasePriorityPrivilege",
    "SeIncreaseQuotaPrivilege",      "SeIncreaseWorkingSetPrivilege",
    "SeLoadDriverPrivilege",         "SeLockMemoryPrivilege",
    "SeMachineAccountPrivilege",     "SeManageVolumePrivilege",
    "SeProfileSingleProcessPrivilege", "SeRelabelPrivilege",
    "SeRemoteShutdownPrivilege",     "SeRestorePrivilege",
    "SeSecurityPrivilege",           "SeShutdownPrivilege",
    "SeSyncAgentPrivilege",          "SeSystemEnvironmentPrivilege",
    "SeSystemProfilePrivilege",      "SeSystemtimePrivilege",
    "SeTakeOwnershipPrivilege",      "SeTcbPrivilege",
    "SeTimeZonePrivilege",           "SeTrustedCredManAccessPrivilege",
    "SeUndockPrivilege",             "SeUnsolicitedInputPrivilege",
};

}  // namespace

std::map<std::uint32_t, std::string> ParsePasswd(std::string_view text) {
  std::map<std::uint32_t, std::string> names;
  ForEachLine(text, [&names](std::string_view line) {
    std::size_t c1 = line.find(':');
    // c1 == 0 means an empty name, so such a line is skipped along with "+"/"-" entries and
    // comments.
    if (c1 == std::string_view::npos || c1 == 0 || line[0] == '+' || line[0] == '-' ||
        line[0] == '#') {
      return;
    }
    std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return;
    // c3 closes the third field, the id: for "root:x:0:0:..." c1 is 4, c2 is 6 and c3 is 8, so the
    // id text is "0".
    std::size_t c3 = line.find(':', c2 + 1);
    if (c3 == std::string_view::npos) return;
    Result<std::uint64_t> uid = textutil::ParseUint64(line.substr(c2 + 1, c3 - c2 - 1));
    // An id beyond 32 bits is skipped rather than truncated.
    if (!uid.ok() || *uid > 0xFFFFFFFFu) return;
    // emplace leaves an existing entry alone, so the first line of a duplicate id wins.
    names.emplace(static_cast<std::uint32_t>(*uid), std::string(line.substr(0, c1)));
  });
  return names;
}

std::optional<std::uint32_t> ParseRealUid(std::string_view status) {
  std::optional<std::uint32_t> uid;
  ForEachLine(status, [&uid](std::string_view line) {
    // Once an id is set, later lines are ignored; for "Uid:\t1000\t1001\t..." the first token,
    // 1000, is the real id.
    if (uid || !line.starts_with("Uid:")) return;
    Tokens t(line.substr(4));
    Result<std::uint64_t> n = textutil::ParseUint64(t.Next());
    if (n.ok() && *n <= 0xFFFFFFFFu) uid = static_cast<std::uint32_t>(*n);
  });
  return uid;
}

Calls::Calls(const Files& files, AccountLookup lookup) : files_(files), lookup_(std::move(lookup)) {
  if (!lookup_) {
    lookup_ = [this](std::uint32_t uid) -> std::optional<std::string> {
      if (!passwd_) {
        Result<std::string> text = files_.Read("/etc/passwd");
        // A failed read caches an empty map, so the file is not read again and every id then has
        // no account.
        passwd_ = text.ok() ? ParsePasswd(*text) : std::map<std::uint32_t, std::string>{};
      }
      auto it = passwd_->find(uid);
      if (it == passwd_->end()) return std::nullopt;
      return it->second;
    };
  }
}

Result<sysinfo::common::MemoryStatus> Calls::GlobalMemoryStatus() {
  Result<std::string> meminfo = files_.Read("/proc/meminfo");
  if (!meminfo.ok()) return meminfo.error();
  return MemoryStatusOf(ParseMeminfo(*meminfo));
}

Error Calls::EnablePrivilege(std::string_view name) {
  // A known name yields a null error and nothing else changes.
  if (std::find(kPrivileges.begin(), kPrivileges.end(), name) != kPrivileges.end()) return nullptr;
  return fmtverbs::Errorf("A specified privilege does not exist: %s", name);
}

Result<std::string> Calls::ProcessOwner(std::uint32_t pid) {
  // call_once opens /proc a single time even when several callers arrive together.
  std::call_once(proc_once_, [this] { proc_ = files_.OpenDir("/proc"); });
  std::string status;
  if (Error err = proc_->ReadPidFile(pid, "status", &status)) {
    return fmtverbs::Errorf("owner of process %d: %v", pid, err);
  }
  std::optional<std::uint32_t> uid = ParseRealUid(status);
  if (!uid) return fmtverbs::Errorf("owner of process %d: no user id in its status", pid);

  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = accounts_.find(*uid);
    // nullopt results are cached too, so an id without an account is looked up only once.
    if (it == accounts_.end()) it = accounts_.emplace(*uid, lookup_(*uid)).first;
    name = it->second;
  }
  if (!name) return fmtverbs::Errorf("owner of process %d: user id %d has no account", pid, *uid);
  return *name;
}

}  // namespace perfplugin::platform::procfs
