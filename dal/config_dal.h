// Configuration file access: reads the configuration file as the
// configuration record (typed read) or as a generic JSON object (generic
// read), and writes a generic object back.
//
// The path is asked of the command-line settings (GetServiceInit) on every
// access. A new object is built for each file access and dropped afterwards;
// its logger is taken from the process-wide logger factory when it is built
// and keeps the settings of that moment.
#pragma once

#include <memory>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"
#include "pluginlib/logging/logging.h"

namespace perfplugin::dal {

// Used where the command-line settings give an empty path (generic read and
// write only; the typed read fails with "JSONEmptyFilePath" instead).
inline constexpr char kDefaultConfigPath[] = "performance_agent_plugin_cfg.json";

// The longest configuration text written or read, in bytes (1 MiB). Every
// run reads the whole file, so a longer one would slow every later run of
// every route; a longer file (or an endless one, a device) is read no further
// than one byte past the limit and counts as unreadable.
inline constexpr std::size_t kMaxConfigFileLength = 1 << 20;

class configDalImpl final : public model::ConfigDal {
 public:
  configDalImpl(std::shared_ptr<model::ConfigDalDependencies> factory,
                std::shared_ptr<logging::Logger> logger)
      : factory_(std::move(factory)), logger_(std::move(logger)) {}

  // The file read into a new, empty record by the JSON reader: keys matched
  // exactly, else without regard to letter case; "urlSuffix" keys exact, a
  // null entry read as empty text; a member of the wrong kind or an integer
  // out of range fails the whole read. A file longer than
  // kMaxConfigFileLength bytes cannot be read. Failure: the reader's error
  // unchanged ("JSONEmptyFilePath", "JSONInvalidFilePathOrUnableToRead",
  // "JSONInvalidStream", "JSONFailedToDeserialize"), logged at DEBUG as
  // "%v : Error while reading file %s " when the logger allows DEBUG.
  Result<std::shared_ptr<model::PerfPluginConfig>> GetPerfPluginConf() override;

  // The file's first value read into a new, empty object (a file holding
  // null gives the empty object), bounded as the typed read. Failure: the
  // reader's error unchanged,
  // logged at ERROR as "%v : Error while reading file %s ".
  Result<json::Object> GetPerfPluginConfMap() override;

  // Replaces the file with `conf` in the JSON text form, unless that text
  // is longer than kMaxConfigFileLength bytes: encoding then stops at the
  // limit and the file is untouched. Failure: the writer's error unchanged
  // ("ErrJSONFailedToSerialize" around "json: text of at least N bytes is
  // longer than the limit of 1048576 bytes" for a text too long), logged at
  // DEBUG as "%v : Error while serializing into file %s " when the logger
  // allows DEBUG.
  [[nodiscard]] Error SetPerfPluginMap(const json::Object& conf) override;

  // Resolves the path the generic read and the write use (an empty path
  // replaced as there) once, with json::ResolveFilePath, and waits for the
  // exclusive lock of that one file (dal/config_lock.h); every name of the
  // file gets the same lock. Under the lock, the temporaries that killed
  // writers of that file left beside it are removed. A configuration file
  // that does not exist is not locked and gets no lock file: the hold then
  // names the path as configured, whose read fails. Failure: the plain error
  // of LockConfigFile, not logged.
  Result<std::unique_ptr<model::ConfigFileLock>> LockPerfPluginFile() override;

  // The generic read and the write above, of the file the hold names.
  Result<json::Object> GetPerfPluginConfMap(const model::ConfigFileLock& held) override;
  [[nodiscard]] Error SetPerfPluginMap(const model::ConfigFileLock& held,
                                       const json::Object& conf) override;

  // What the typed read would say of a file holding `conf`: the object is
  // written in the JSON text form (at most kMaxConfigFileLength bytes, as
  // SetPerfPluginMap) and read into a new, empty record by the reading rules
  // of GetPerfPluginConf. Null when it reads; otherwise the reader's error
  // unchanged ("JSONFailedToDeserialize" around the first mismatch), or the
  // writer's ("ErrJSONFailedToSerialize", the length error included).
  // Nothing is logged and no file is touched.
  [[nodiscard]] Error CheckPerfPluginMap(const json::Object& conf) override;

 private:
  // The configured path; `fallback` replaces an empty one.
  std::string ConfigPath(bool fallback);
  Result<json::Object> ReadMap(const std::string& path);
  Error WriteMap(const std::string& path, const json::Object& conf);

  const std::shared_ptr<model::ConfigDalDependencies> factory_;
  const std::shared_ptr<logging::Logger> logger_;
};

class ConfigDalFactoryImpl {
 public:
  // A new configDalImpl holding `deps` and a new logger from logging::logF().
  std::shared_ptr<model::ConfigDal> GetConfigDal(
      std::shared_ptr<model::ConfigDalDependencies> deps) const;
};

}  // namespace perfplugin::dal
