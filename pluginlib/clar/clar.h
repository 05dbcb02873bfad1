// Command-line settings.
//
// The two file paths a plugin takes from its command line: the configuration
// file path and the log file path. Each has a default the caller supplies and
// is overridden by the argument at a position the caller also supplies. One
// settings object exists per process (ServiceInitFactoryImpl); start-up fills
// it once with SetupOsArgs and everything else only reads it. No lock: the
// program's one thread of control uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace perfplugin::clar {

// ServiceInit
//
// The settings interface.
class ServiceInit {
 public:
  virtual ~ServiceInit() = default;

  // The configuration path; empty text before SetupOsArgs.
  virtual std::string GetConfigPath() = 0;
  // The log path; empty text before SetupOsArgs.
  virtual std::string GetLogFilePath() = 0;

  // Fills the settings, in this order: `defaultConfig` and `defaultLog`
  // become the two paths (every earlier value is overwritten); then the
  // element of `args` at `configIdex`, when there is one and it is not empty,
  // becomes the configuration path; then the same for the log path with
  // `logIndex`. A negative position names no element, so its default stays.
  // Paths are stored exactly as given: not checked, not normalised. Start-up
  // passes the whole argument list (the program's own path at 0) and the
  // positions 1 and 2:
  //
  //   arguments after the program   configuration path    log path
  //   none                          default               default
  //   P                             P                     default
  //   P, Q                          P                     Q
  //   (empty), Q                    default               Q
  //   P, (empty)                    P                     default
  //   P, Q, ...                     P                     Q (the rest ignored)
  virtual void SetupOsArgs(std::string defaultConfig, std::string defaultLog,
                           const std::vector<std::string>& args, std::int32_t configIdex,
                           std::int32_t logIndex) = 0;
};

// serviceInit
//
// The one implementation. A new object has both paths empty and both
// positions 0; the positions are kept but not used after SetupOsArgs.
class serviceInit final : public ServiceInit {
 public:
  std::string GetConfigPath() override { return configFilePath_; }
  std::string GetLogFilePath() override { return logFilePath_; }
  void SetupOsArgs(std::string defaultConfig, std::string defaultLog,
                   const std::vector<std::string>& args, std::int32_t configIdex,
                   std::int32_t logIndex) override;

 private:
  std::string configFilePath_;
  std::int32_t configIndex_ = 0;
  std::string logFilePath_;
  std::int32_t logIndex_ = 0;
};

// ServiceInitFactoryImpl
//
// No state. GetServiceInit makes the process's settings object on its first
// call and returns that same object on every call, for the whole run.
class ServiceInitFactoryImpl {
 public:
  std::shared_ptr<ServiceInit> GetServiceInit() const;
};

}  // namespace perfplugin::clar
