#include "main/test_build.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/procfs/procfs.h"
#include "platform/procfs/system_calls.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/record/time.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::main {
namespace {

namespace procfs = platform::procfs;

// A captured /proc and /sys tree below the fixture directory. Every
// filesystem reports the same fixed size, so storage answers do not depend
// on the disk the tests run on.
class FixtureFiles final : public procfs::Files {
 public:
  explicit FixtureFiles(std::string root) : Files(std::move(root)) {}
  Result<procfs::FsStat> StatFs(std::string_view) const override {
    return procfs::FsStat{1000000, 250000, 300000, 4096};
  }
};

// The sampling window passes at once: both readings see the same files, so
// every rate is 0 and no run waits.
class FixtureTicker final : public procfs::Ticker {
 public:
  std::int64_t NowNs() override { return now_; }
  void SleepNs(std::int64_t ns) override { now_ += ns; }

 private:
  std::int64_t now_ = 1'000'000'000;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

}  // namespace

bool InstallTestPlatform() {
  if (const char* at = std::getenv(kClockEnv); at != nullptr && *at != '\0') {
    Result<record::Time> t = record::Time::ParseRFC3339(at);
    if (!t.ok()) Fail(std::string(kClockEnv) + ": " + t.error()->Error());
    static const record::FixedClock clock(*t);
    record::TEST_SetClock(&clock);
  }
  const char* root = std::getenv(kFixtureEnv);
  if (root == nullptr || *root == '\0') return false;
  static const FixtureFiles files(root);
  if (!files.Read("/proc/meminfo").ok()) Fail(std::string(kFixtureEnv) + ": no /proc below " + root);
  static FixtureTicker ticker;
  static procfs::Backend backend(files, ticker, procfs::Registry::Default());
  static procfs::Calls calls(files);
  sysinfo::common::SetPlatform(&backend, &calls);
  return true;
}

}  // namespace perfplugin::main
