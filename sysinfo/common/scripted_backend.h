// Scripted backends for unit tests: rows, failures and Win32 results given
// in code; every call and every received query text recorded.
//
//   ScriptedWmi wmi;
//   wmi.SetRows("Win32_OperatingSystem",
//               {{{"TotalVirtualMemorySize", Variant::Bstr("100")},
//                 {"FreeVirtualMemory", Variant::Bstr("40")}}});
//   ScriptedCalls calls;
//   calls.memory = MemoryStatus{25, 1 << 30, 3 << 28};
//   ScopedPlatform platform(&wmi, &calls);
//   auto r = mem::PerfInfo();
//   EXPECT_EQ(wmi.Texts(), ...);
//
// A query's class is the word after "FROM" in its text; a class without
// scripted rows answers no rows. A row's property that is not scripted fails
// its read (Get answers nullopt, as for a property the class lacks).
//
// Recorded calls, in order: "InitThread", "Execute", "Count", "Next",
// "Get <property>", "ReleaseSet", "UninitThread". Recording is guarded by a
// mutex, so a test may call into one backend from several threads.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pluginlib/exception/error.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::common {

// ScriptedRow
//
// One instance: property -> value, in the order given.
using ScriptedRow = std::vector<std::pair<std::string, Variant>>;

class ScriptedWmi final : public WmiBackend {
 public:
  // What InitThread answers: kOk (default), kAlready, or an error (a foreign
  // apartment, for instance).
  Result<InitOutcome> init = InitOutcome::kOk;
  // When set, Execute fails with it (any of steps 5 to 10).
  Error execute_failure;
  // When set, Execute succeeds without an object set.
  bool null_set = false;
  // When set, Count fails with it.
  Error count_failure;
  // When set, Count answers it instead of the number of rows.
  std::optional<std::int64_t> count;
  // Fetch failures: the fetch of row index -> the failure reported with it.
  // An index at or past the last row is a fetch that delivers no item.
  std::map<std::size_t, Error> fetch_failures;
  // Called at the start of every Execute, outside the recording mutex (a
  // test may block or check for overlapping queries there).
  std::function<void(std::string_view wql)> on_execute;

  void SetRows(std::string class_name, std::vector<ScriptedRow> rows) {
    std::lock_guard<std::mutex> l(mu_);
    rows_[std::move(class_name)] = std::move(rows);
  }

  // The received query texts, in order.
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> l(mu_);
    return texts_;
  }
  // Every call, in order.
  std::vector<std::string> CallLog() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  // The calls without the "Get ..." entries.
  std::vector<std::string> Steps() const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const std::string& c : calls_) {
      if (c.rfind("Get ", 0) != 0) out.push_back(c);
    }
    return out;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> l(mu_);
    texts_.clear();
    calls_.clear();
  }

  Result<InitOutcome> InitThread() override {
    Record("InitThread");
    return init;
  }
  void UninitThread() override { Record("UninitThread"); }

  Result<std::unique_ptr<WmiResultSet>> Execute(std::string_view wql) override {
    if (on_execute) on_execute(wql);
    std::vector<ScriptedRow> rows;
    {
      std::lock_guard<std::mutex> l(mu_);
      calls_.emplace_back("Execute");
      texts_.emplace_back(wql);
      auto it = rows_.find(std::string(ClassOf(wql)));
      if (it != rows_.end()) rows = it->second;
    }
    if (execute_failure) return execute_failure;
    if (null_set) return std::unique_ptr<WmiResultSet>();
    return std::unique_ptr<WmiResultSet>(std::make_unique<Set>(this, std::move(rows)));
  }

  // The word after "FROM" (any letter case) in `wql`, or "".
  static std::string_view ClassOf(std::string_view wql) {
    for (std::size_t i = 0; i + 4 <= wql.size(); ++i) {
      bool at_word = (i == 0 || wql[i - 1] == ' ') && i + 4 < wql.size() && wql[i + 4] == ' ';
      if (!at_word) continue;
      std::string w(wql.substr(i, 4));
      for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (w != "FROM") continue;
      std::size_t b = i + 5;
      while (b < wql.size() && wql[b] == ' ') ++b;
      std::size_t e = b;
      while (e < wql.size() && wql[e] != ' ') ++e;
      return wql.substr(b, e - b);
    }
    return {};
  }

 private:
  class Object final : public WmiObject {
   public:
    Object(ScriptedWmi* owner, ScriptedRow row) : owner_(owner), row_(std::move(row)) {}
    std::optional<Variant> Get(std::string_view property) override {
      owner_->Record("Get " + std::string(property));
      for (const auto& [name, value] : row_) {
        if (name == property) return value;
      }
      return std::nullopt;
    }

   private:
    ScriptedWmi* owner_;
    ScriptedRow row_;
  };

  class Set final : public WmiResultSet {
   public:
    Set(ScriptedWmi* owner, std::vector<ScriptedRow> rows) : owner_(owner), rows_(std::move(rows)) {}
    ~Set() override { owner_->Record("ReleaseSet"); }
    Result<std::int64_t> Count() override {
      owner_->Record("Count");
      if (owner_->count_failure) return owner_->count_failure;
      if (owner_->count) return *owner_->count;
      return static_cast<std::int64_t>(rows_.size());
    }
    Fetch Next() override {
      owner_->Record("Next");
      Fetch f;
      auto failure = owner_->fetch_failures.find(next_);
      if (failure != owner_->fetch_failures.end()) f.failure = failure->second;
      if (next_ < rows_.size()) f.item = std::make_unique<Object>(owner_, rows_[next_]);
      ++next_;
      return f;
    }

   private:
    ScriptedWmi* owner_;
    std::vector<ScriptedRow> rows_;
    std::size_t next_ = 0;
  };

  void Record(std::string call) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::map<std::string, std::vector<ScriptedRow>> rows_;
  std::vector<std::string> texts_;
  std::vector<std::string> calls_;
};

// ScriptedCalls
//
// The Win32 calls outside WMI, answered from its members. Calls are recorded
// as "GlobalMemoryStatus", "EnablePrivilege <name>", "ProcessOwner <pid>".
class ScriptedCalls final : public SystemCalls {
 public:
  Result<MemoryStatus> memory = MemoryStatus{};
  // Privilege name -> result; a name not listed succeeds.
  std::map<std::string, Error, std::less<>> privileges;
  // Pid -> owner; a pid not listed fails with `unknown_owner`.
  std::map<std::uint32_t, Result<std::string>> owners;
  Error unknown_owner = NewError("The parameter is incorrect.");

  Result<MemoryStatus> GlobalMemoryStatus() override {
    Record("GlobalMemoryStatus");
    return memory;
  }
  Error EnablePrivilege(std::string_view name) override {
    Record("EnablePrivilege " + std::string(name));
    auto it = privileges.find(name);
    return it == privileges.end() ? nullptr : it->second;
  }
  Result<std::string> ProcessOwner(std::uint32_t pid) override {
    Record("ProcessOwner " + std::to_string(pid));
    auto it = owners.find(pid);
    if (it == owners.end()) return unknown_owner;
    return it->second;
  }

  std::vector<std::string> CallLog() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// ScopedPlatform
//
// Installs backends for the lifetime of the scope, then installs none.
class ScopedPlatform {
 public:
  ScopedPlatform(WmiBackend* wmi, SystemCalls* calls) { SetPlatform(wmi, calls); }
  ~ScopedPlatform() { SetPlatform(nullptr, nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

}  // namespace perfplugin::sysinfo::common
