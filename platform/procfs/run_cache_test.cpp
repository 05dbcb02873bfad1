// The run-wide cache, and the storage layout it lets the disk classes share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/procfs/counting_files_test_util.h"
#include "platform/procfs/procfs.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/disk/disk.h"

namespace perfplugin::platform::procfs {
namespace {

namespace fs = std::filesystem;

// A value whose makes can be counted: `n` records which call of the maker built it, so the test
// can tell a cached value from a rebuilt one.
struct Made {
  int n = 0;
};
struct Other {
  std::string s;
};

// Get runs the maker only on the first ask for a type and then hands back that same object, until
// Reset drops every cached value.
TEST(RunCache, MakesEachTypeOncePerRun) {
  RunCache cache;
  int makes = 0;
  auto make = [&makes] { return Made{++makes}; };
  const Made& a = cache.Get<Made>(make);
  const Made& b = cache.Get<Made>(make);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.n, 1);
  EXPECT_EQ(makes, 1);
  // Values are cached by type, so Other gets its own maker call and leaves Made's count at 1.
  EXPECT_EQ(cache.Get<Other>([] { return Other{"x"}; }).s, "x");
  EXPECT_EQ(makes, 1) << "another type is another fact";

  cache.Reset();
  // After Reset the maker runs again and the counter moves to 2.
  EXPECT_EQ(cache.Get<Made>(make).n, 2);
  EXPECT_EQ(makes, 2);
}

TEST(StorageLayout, ReadOncePerRunByEveryDiskClass) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/procfs_layout.XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place, so `tmpl` must be a writable string that
  // ends in them.
  const std::string root = ::mkdtemp(tmpl.data());
  auto write = [&root](const std::string& path, const std::string& text) {
    fs::path p = root + path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  fs::create_directories(root + "/sys/block/vda/device");
  fs::create_directories(root + "/sys/block/vda/queue");
  // `holders` and `queue` do not start with "vda", so ReadPartitions never checks for a
  // `partition` file under them.
  fs::create_directories(root + "/sys/block/vda/holders/partition");  // no partition of vda
  write("/sys/block/vda/dev", "254:0\n");
  write("/sys/block/vda/size", "2048\n");
  write("/sys/block/vda/removable", "0\n");
  write("/sys/block/vda/vda1/partition", "1\n");
  write("/sys/block/vda/vda1/dev", "254:1\n");
  // Device 254:1 is vda1, so "/" becomes vda's one filesystem.
  write("/proc/self/mountinfo", "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n");
  write("/proc/diskstats", "254 0 vda 1 0 8 1 0 0 0 0 0 1 1\n254 1 vda1 1 0 8 1 0 0 0 0 0 1 1\n");

  CountingFiles files(root);
  // The fixed statvfs answer gives "/" its space, so both classes that carry space return a row
  // for it.
  files.statfs = FsStat{100, 50, 50, 4096};
  NoWait ticker;
  Backend backend(files, ticker, Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);

  auto logical = sysinfo::disk::LogicalPartitionsStats();
  auto physical = sysinfo::disk::PhysicalDisksStats();
  auto sizes = sysinfo::disk::LogicalDiskSize();
  auto drives = sysinfo::disk::Info();
  ASSERT_EQ(logical.err, nullptr) << logical.err->Error();
  ASSERT_EQ(physical.err, nullptr) << physical.err->Error();
  ASSERT_EQ(sizes.err, nullptr) << sizes.err->Error();
  ASSERT_EQ(drives.err, nullptr) << drives.err->Error();
  // The four classes agree on the one layout.
  ASSERT_EQ(physical.rows.size(), 2u);
  // Two rows: vda, named by its index 0 and its filesystem "/", then the "_Total" row.
  EXPECT_EQ(physical.rows[0].Name, "0 /");
  ASSERT_EQ(logical.rows.size(), 2u);
  EXPECT_EQ(logical.rows[0].Name, "/");
  ASSERT_EQ(sizes.rows.size(), 1u);
  EXPECT_EQ(sizes.rows[0].Name, "/");
  ASSERT_EQ(drives.rows.size(), 1u);
  EXPECT_EQ(drives.rows[0].Name, "/dev/vda");
  EXPECT_EQ(drives.rows[0].Partitions, 1u);

  // All four queries ran, yet each layout source was read only once.
  EXPECT_EQ(files.Asked("/sys/block"), 1);
  EXPECT_EQ(files.Asked("/sys/block/vda"), 1);
  EXPECT_EQ(files.Asked("/sys/block/vda/dev"), 1);
  EXPECT_EQ(files.Asked("/sys/block/vda/vda1/partition"), 1);
  EXPECT_EQ(files.Asked("/proc/self/mountinfo"), 1);
  // Entries not named after the disk are no partitions and never looked at.
  EXPECT_EQ(files.Asked("/sys/block/vda/holders/partition"), 0);
  EXPECT_EQ(files.Asked("/sys/block/vda/queue/partition"), 0);

  // A new run reads it again.
  backend.cache().Reset();
  ASSERT_EQ(sysinfo::disk::Info().err, nullptr);
  EXPECT_EQ(files.Asked("/sys/block"), 2);
  EXPECT_EQ(files.Asked("/proc/self/mountinfo"), 2);
  fs::remove_all(root);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
