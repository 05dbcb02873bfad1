// The program's entry: installs the platform backends, then runs the one
// request. The test build (PERFPLUGIN_TEST_BUILD) can answer from a fixture
// file instead of the live system and stamp every record with a fixed
// instant, so that whole answers compare byte for byte; the production
// build has neither.
#include <cstdlib>
#include <string>
#include <vector>

#include "main/standard_streams.h"
#include "main/startup.h"
#include "pluginlib/clar/os_args.h"
#include "sysinfo/common/seam.h"

#ifdef PERFPLUGIN_TEST_BUILD
#include "main/test_build.h"
#endif

int main(int argc, char** argv) {
  // Before anything is opened: no file of the program may take a closed
  // standard descriptor.
  if (!perfplugin::main::EnsureStandardStreams()) return EXIT_SUCCESS;
#ifdef PERFPLUGIN_TEST_BUILD
  if (!perfplugin::main::InstallTestPlatform()) perfplugin::sysinfo::common::InstallDefaultPlatform();
#else
  perfplugin::sysinfo::common::InstallDefaultPlatform();
#endif
  perfplugin::main::Run(perfplugin::clar::OsArgs(argc, argv));
  return EXIT_SUCCESS;
}
