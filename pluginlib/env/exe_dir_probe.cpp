// Prints what GetExeDir returns for this program, so tests can start it in
// the ways a program is started (bare name, relative path).
#include <cstdio>

#include "pluginlib/env/env.h"

int main() {
  auto dir = perfplugin::env::FactoryEnvImpl().GetEnv()->GetExeDir();
  if (!dir.ok()) {
    std::printf("error: %s\n", dir.error()->Error().c_str());
    return 1;
  }
  std::printf("%s\n", dir->c_str());
  return 0;
}
