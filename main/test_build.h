// What the test build of the executable adds: the fixture backend and a
// fixed record clock, both chosen by environment variables.
#pragma once

namespace perfplugin::main {

// Names the fixture file the backends answer from (platform/fixture).
inline constexpr char kFixtureEnv[] = "PERFPLUGIN_FIXTURE";
// An RFC 3339 instant that stamps every record.
inline constexpr char kClockEnv[] = "PERFPLUGIN_CLOCK";

// InstallTestPlatform()
//
// Fixes the record clock when kClockEnv holds an instant, and installs the
// fixture backends when kFixtureEnv is set and not empty. Returns whether
// the fixture backends were installed. An instant that does not parse, or
// a fixture that cannot be loaded, ends the program with a message on
// standard error and status 2: a test must not silently run on the live
// system or the real clock.
bool InstallTestPlatform();

}  // namespace perfplugin::main
