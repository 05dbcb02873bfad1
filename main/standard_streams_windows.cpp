#include "main/standard_streams.h"

namespace perfplugin::main {

// Nothing to do on Windows: the program reads and writes the standard
// handles themselves (pluginUtils), and no handle it opens ever becomes one
// (only SetStdHandle would make it so). A standard handle the process was
// started without reads as an empty input and takes writes without keeping
// them, as the null device would.
bool EnsureStandardStreams() { return true; }

void IgnoreBrokenPipe() {}

}  // namespace perfplugin::main
