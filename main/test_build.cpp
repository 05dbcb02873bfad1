/*
 * Sets up the test build before a run: a fixed record clock when kClockEnv holds an instant, then
 * the fixture backends when kFixtureEnv is set, ending with status 2 if either fails.
 */
#include "main/test_build.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fixture/fixture.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/record/time.h"
#include "pluginlib/env/env.h"

namespace perfplugin::main {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

}  // namespace

bool InstallTestPlatform() {
  if (const std::string at = env::GetVariable(kClockEnv).value_or(""); !at.empty()) {
    Result<record::Time> t = record::Time::ParseRFC3339(at);
    if (!t.ok()) Fail(std::string(kClockEnv) + ": " + t.error()->Error());
    // Static, so the pointer given to TEST_SetClock stays valid after return; a later call keeps
    // the first instant.
    static const record::FixedClock clock(*t);
    record::TEST_SetClock(&clock);
  }
  if (env::GetVariable(kFixtureEnv).value_or("").empty()) return false;
  if (Error err = platform::fixture::InstallFromEnvironment()) Fail(err->Error());
  return true;
}

}  // namespace perfplugin::main
