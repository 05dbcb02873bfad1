#include "main/test_build.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fixture/fixture.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/record/time.h"

namespace perfplugin::main {
namespace {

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
  const char* file = std::getenv(kFixtureEnv);
  if (file == nullptr || *file == '\0') return false;
  if (Error err = platform::fixture::InstallFromEnvironment()) Fail(err->Error());
  return true;
}

}  // namespace perfplugin::main
