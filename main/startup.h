// Start-up and the one run of the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/layers.h"

namespace perfplugin::main {

// Run()
//
// The program's one run, in this order: the command-line settings take the
// configuration path from args[1] and the log path from args[2] (defaults
// "performance_agent_plugin_cfg.json" and "performance_agent_plugin.log");
// the process-wide logger factory is initialised with level INFO, a size
// limit of 10 MB, 5 old files and that log path; the listener is built from
// a new dependency provider (it loads the configuration and applies its log
// settings) and processes the one request; an error it returns is logged at
// ERROR as "Error retrieving perf data %+v" through the logger that the
// initialisation gave, whose settings predate the configuration.
//
// When the initialisation fails, standard output receives the error's %v
// form and one line feed in place of a response, and nothing else happens.
//
// A C++ exception that escapes the request path is answered with one 500
// response coded "ErrPluginMsgListener" when no byte of a response has been
// written yet (never a second response), and logged like a returned error.
// On the initialisation path it ends the run with nothing written.
//
// A write to a standard output that nobody reads any more fails like any
// other failed write (SIGPIPE is ignored for the whole process), so such a
// run still logs its outcome and ends normally.
//
// `args` is the whole argument list, the program's own path first. The
// platform backends must be installed before. The program's exit status is
// 0 whenever this returns.
void Run(const std::vector<std::string>& args);

// The same run with the listener that `make_listener` builds (called where
// the provider's listener would be built) in place of the provider's: lets
// tests drive the last catch with a listener that throws.
using ListenerMaker = std::function<std::shared_ptr<model::PerformanceListener>()>;
void Run(const std::vector<std::string>& args, const ListenerMaker& make_listener);

}  // namespace perfplugin::main
