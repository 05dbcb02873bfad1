// The Linux backend behind the platform seam: the system's WMI classes and
// Win32 calls answered from /proc, /sys and statvfs.
//
// Install() is called once by the executable at start-up; tests build their
// own Backend on a fixture tree and a fake Ticker.
#pragma once

#include <memory>
#include <string_view>

#include "platform/procfs/system_calls.h"
#include "platform/procfs/wmi_class.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::platform::procfs {

// Backend
//
// WmiBackend over the class registry. Execute parses the WQL (wql.h),
// finds the class and checks every selected property (and the condition's)
// before it computes the rows, and fails with a clear error naming the text
// for anything else. COM needs no initialising here: InitThread always
// answers kOk.
class Backend final : public sysinfo::common::WmiBackend {
 public:
  // `files`, `ticker` and `log` must outlive the backend. A class logs
  // through a logger taken from `log` when it logs, so it carries the
  // settings current then (the configured ones, once they are applied).
  Backend(const Files& files, Ticker& ticker, Registry registry,
          logging::LoggerFactory& log = logging::logF());

  Result<sysinfo::common::InitOutcome> InitThread() override;
  void UninitThread() override;
  Result<std::unique_ptr<sysinfo::common::WmiResultSet>> Execute(std::string_view wql) override;
  // A run that will query a class reading the processes takes their first
  // pass with the window's first reading, so it waits for one window only.
  void Expect(std::string_view wmi_class) override;

  // The run's sampling window.
  procfs::Window& window() { return window_; }
  // The run's run-wide facts (the storage layout).
  RunCache& cache() { return cache_; }

 private:
  const Files& files_;
  Registry registry_;
  logging::LoggerFactory& log_;
  procfs::Window window_;
  RunCache cache_;
};

// Install()
//
// Installs process-wide procfs backends over the live system (root "/") as
// the platform of every later query and call.
void Install();

}  // namespace perfplugin::platform::procfs
