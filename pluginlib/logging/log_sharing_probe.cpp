// One run of the plugin as far as logging goes, for the sharing test: its
// own factory and open file on the log named by argument 1, a limit of
// 50,000 bytes, every copy kept; logs argument 3 lines numbered and tagged
// with argument 2.
#include <cstdlib>
#include <string>

#include "pluginlib/clar/os_args.h"
#include "pluginlib/logging/logging.h"

namespace perfplugin::logging {

int LogLines(const std::string& path, int proc, int lines) {
  loggerFactoryImpl factory;
  Result<std::shared_ptr<Logger>> logger = factory.Init(Config{kInfo, 1, 1'000'000, path});
  if (!logger.ok()) return 2;
  auto* writer = dynamic_cast<logWriterImpl*>(factory.GetWriter().get());
  if (writer == nullptr) return 3;
  writer->TEST_SetBytesPerMB(50'000);
  for (int i = 0; i < lines; ++i) {
    (*logger)->Logf(kInfo, "proc %d line %d %s", proc, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  }
  return 0;
}

}  // namespace perfplugin::logging

int main(int argc, char** argv) {
  const std::vector<std::string> args = perfplugin::clar::OsArgs(argc, argv);
  if (args.size() != 4) return 1;
  return perfplugin::logging::LogLines(args[1], std::atoi(args[2].c_str()),
                                       std::atoi(args[3].c_str()));
}
