/*
 * Ignores argc and argv, and splits the process's UTF-16 command line, converted to UTF-8, by the
 * C runtime's rules.
 */
#include <windows.h>

#include "pluginlib/clar/os_args.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::clar {

std::vector<std::string> OsArgs(int, char**) {
  return SplitCommandLine(textutil::Narrow(GetCommandLineW()));
}

}  // namespace perfplugin::clar
