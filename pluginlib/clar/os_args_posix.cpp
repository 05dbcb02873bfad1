/*
 * Copies all argc entries of argv, the program name included, into strings unchanged.
 */
#include "pluginlib/clar/os_args.h"

namespace perfplugin::clar {

std::vector<std::string> OsArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace perfplugin::clar
