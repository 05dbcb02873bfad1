/*
 * Wraps a platform lock handle in a ConfigFileLock whose destructor releases it. LockConfigFile
 * locks the file name plus kConfigLockSuffix and passes on a HoldLockFile failure unchanged.
 * UnlockedConfigFile builds the same wrapper with kNoLock, so destroying it releases nothing.
 */
#include "dal/config_lock.h"

#include <utility>

namespace perfplugin::dal {
namespace {

class configFileLock final : public model::ConfigFileLock {
 public:
  // `held` kNoLock: nothing is held.
  configFileLock(std::string file, LockHandle held) : file_(std::move(file)), held_(held) {}
  // Copying is deleted so that each handle has one owner and is released exactly once.
  configFileLock(const configFileLock&) = delete;
  configFileLock& operator=(const configFileLock&) = delete;
  ~configFileLock() override {
    if (held_ != kNoLock) ReleaseLockFile(held_);
  }
  const std::string& File() const override { return file_; }

 private:
  const std::string file_;
  const LockHandle held_;
};

}  // namespace

Result<std::unique_ptr<model::ConfigFileLock>> LockConfigFile(const std::string& file) {
  Result<LockHandle> held = HoldLockFile(file + kConfigLockSuffix);
  if (!held.ok()) return held.error();
  return std::unique_ptr<model::ConfigFileLock>(std::make_unique<configFileLock>(file, *held));
}

std::unique_ptr<model::ConfigFileLock> UnlockedConfigFile(const std::string& file) {
  return std::make_unique<configFileLock>(file, kNoLock);
}

}  // namespace perfplugin::dal
